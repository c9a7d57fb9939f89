#!/usr/bin/env bash
# What a project built against the installed package can include: fernhollow installed
# into a temporary prefix, then a one-file project that links fernhollow::host compiled
# once for each header below. The installed headers compile; the internal ones (the pack
# object's layout, the dispatcher's helpers, the library's internal functions) are not
# there, and the file that includes one fails to compile.
#   installed_headers.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
mkdir -p "$work/probe"
cat >"$work/probe/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
find_package(fernhollow REQUIRED)
add_library(probe OBJECT probe.cpp)
target_link_libraries(probe PRIVATE fernhollow::host)
target_compile_definitions(probe PRIVATE "PROBE_HEADER=<${PROBE_HEADER}>")
CMAKE
printf '#include PROBE_HEADER\n' >"$work/probe/probe.cpp"

# compiles HEADER: the probe including HEADER builds.
compiles() {
    local dir=$work/build-${1//\//_}
    cmake -S "$work/probe" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DPROBE_HEADER="$1" >"$dir.log" 2>&1 && cmake --build "$dir" >>"$dir.log" 2>&1
}
# refused HEADER: the build fails because HEADER is not found.
refused() {
    ! compiles "$1" && grep -q "${1##*/}: No such file or directory" "$work/build-${1//\//_}.log"
}

for header in fernhollow/program_hooks.h fernhollow/bridge.h server/request_data.h \
    server/dispatcher.h server/program_settings.h app/startup_constants.h platform/text.h; do
    check "installed: $header" compiles "$header"
done
for header in pack/pack_layout.h pack/pack_internal.h pack/pack_archive.h \
    server/dispatcher_internal.h server/server.h platform/file_system.h; do
    check "not installed: $header" refused "$header"
done
finish
