#!/usr/bin/env bash
# What another project can include: fernhollow installed into a temporary prefix (the
# package), and fernhollow added with add_subdirectory. Each way a project links every
# library the package has and compiles one file per header of the source tree:
#   - every public header (each one below a library's include/ folder, what the package
#     installs) compiles on its own;
#   - every other header of the libraries (their own ones beside their sources: the pack
#     object's layout, the dispatcher's helpers, CivetWeb's private parts, ...) is not
#     found: the file including it fails, and with "No such file or directory" for that
#     header, not some other error.
#   installed_headers.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

cd "$source"
# The public headers, as their users spell them ("pack/pack_archive.h"). The Windows
# build's own folder (platform/win32/include) is no part of this one.
mapfile -t public < <(find app/include server/include pack/include platform/include \
    -name '*.h' | sed -E 's#^[a-z]+/include/##' | sort)
public+=(civetweb.h)
# The other headers, as the source tree spells them ("pack/pack_layout.h"); CivetWeb's
# private parts as the server includes them (<civetweb_ext.h>).
mapfile -t internal < <(find app server pack platform tools \( -name '*.h' -o -name '*.inl' \) \
    -not -path '*/include/*' | sort)
mapfile -t -O ${#internal[@]} internal < <(find cmake/civetweb -type f -printf '%f\n' | sort)
internal+=(platform/win32/error_text.h tests/support/temp_dir.h)
cd - >/dev/null
((${#public[@]} > 30 && ${#internal[@]} > 30)) || { echo "too few headers found" >&2; exit 1; }

# probe_project DIR: the consuming project, one source per header in DIR/probes; each
# compile's messages go to its object's .log (the launcher).
probe_project() {
    mkdir -p "$1/probes"
    cat >"$1/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
if(FERNHOLLOW_SOURCE)
  add_subdirectory("${FERNHOLLOW_SOURCE}" fernhollow)
  set(libraries fernhollow::host fernhollow_desktop platform_gtk server pack platform
    civetweb_static)
else()
  find_package(fernhollow REQUIRED)
  set(libraries fernhollow::host fernhollow::desktop fernhollow::platform_gtk
    fernhollow::server fernhollow::pack fernhollow::platform fernhollow::civetweb)
endif()
file(GLOB probes "${CMAKE_CURRENT_SOURCE_DIR}/probes/*.cpp")
add_library(probe OBJECT ${probes})
target_link_libraries(probe PRIVATE ${libraries})
set_target_properties(probe PROPERTIES CXX_COMPILER_LAUNCHER "${CMAKE_CURRENT_SOURCE_DIR}/log")
CMAKE
    cat >"$1/log" <<'SH'
#!/usr/bin/env bash
# Runs a compile, its messages kept in <object>.log.
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do [[ ${args[i]} == -o ]] && object=${args[i + 1]}; done
"$@" 2>"$object.log"
SH
    chmod +x "$1/log"
    local header
    for header in "${public[@]}" "${internal[@]}"; do
        printf '#include "%s"\n' "$header" >"$1/probes/${header//\//__}.cpp"
    done
}

# object_log DIR HEADER: the compile messages of HEADER's probe.
object_log() {
    cat "$1"/build/CMakeFiles/probe.dir/probes/"${2//\//__}".cpp.o.log 2>/dev/null
}
compiled() {
    test -f "$1"/build/CMakeFiles/probe.dir/probes/"${2//\//__}".cpp.o
}
not_found() {
    ! compiled "$1" "$2" && object_log "$1" "$2" | grep -qF "$2: No such file or directory"
}

# probe_build DIR WHAT CMAKE_ARGS...: configures and builds the probes, then checks each.
probe_build() {
    local dir=$1 what=$2 header
    shift 2
    probe_project "$dir"
    if ! cmake -S "$dir" -B "$dir/build" -G Ninja "$@" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        fail "$what: the probe project configures"
        return
    fi
    cmake --build "$dir/build" --target probe -- -k 0 -j 4 >"$dir/build.log" 2>&1 || true
    for header in "${public[@]}"; do
        if ! compiled "$dir" "$header"; then object_log "$dir" "$header" | head -5; fi
        check "$what: $header compiles" compiled "$dir" "$header"
    done
    for header in "${internal[@]}"; do
        if ! not_found "$dir" "$header"; then object_log "$dir" "$header" | head -5; fi
        check "$what: $header is not found" not_found "$dir" "$header"
    done
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
# The package installs exactly the public headers: "fernhollow/x.h" as itself, the others
# below include/fernhollow.
installed=$(cd "$work/prefix/include" && find . -type f | sed 's#^\./##' | sort)
expected=$(printf '%s\n' "${public[@]}" | sed -E '/^fernhollow\//!s#^#fernhollow/#' | sort)
check "the package installs the public headers, no other" test "$installed" == "$expected"
probe_build "$work/installed" "installed" -DCMAKE_PREFIX_PATH="$work/prefix"
probe_build "$work/subdirectory" "add_subdirectory" -DFERNHOLLOW_SOURCE="$source"
finish
