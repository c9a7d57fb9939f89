#!/usr/bin/env bash
# A part of the tree that the build would leave out is a configure error: a copy of the
# checkout configures as it is, then fails, naming the folder, with a test folder that
# tests/CMakeLists.txt does not list, a benchmark folder and a fuzz folder whose
# CMakeLists.txt is misnamed, and a library's include/ folder without headers.
#   missing_parts.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

tree=$work/tree
mkdir -p "$tree"
(cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree")
civetweb=$source/.deps/src/civetweb

# configure LOG: configures the copy from scratch, messages to LOG.
configure() {
    rm -rf "$tree/build"
    cmake -S "$tree" -B "$tree/build" -G Ninja -DFERNHOLLOW_CIVETWEB_DIR="$civetweb" >"$1" 2>&1
}
# refused WHAT TEXT: configuring fails, and says TEXT.
refused() {
    local log=$work/${1// /_}.log
    if configure "$log"; then
        echo "configured with $1" >&2
        return 1
    fi
    # CMake wraps its messages' lines.
    tr -s ' \n' '  ' <"$log" | grep -qF "$2" || { tail -20 "$log" >&2; return 1; }
}

check "the copy configures as it is" configure "$work/clean.log"

mkdir "$tree/tests/unlisted"
echo 'add_test(NAME unlisted COMMAND true)' >"$tree/tests/unlisted/CMakeLists.txt"
check "an unlisted test folder" refused "unlisted tests" \
    "tests/unlisted is not in the list of test folders"
rm -r "$tree/tests/unlisted"

mkdir "$tree/bench/misnamed"
echo 'int main() { return 0; }' >"$tree/bench/misnamed/misnamed.cpp"
echo 'add_executable(misnamed misnamed.cpp)' >"$tree/bench/misnamed/CMakelists.txt"
check "a benchmark folder without its CMakeLists.txt" refused "misnamed bench" \
    "bench/misnamed holds sources but no CMakeLists.txt"
rm -r "$tree/bench/misnamed"

mv "$tree/tests/fuzz/pack/CMakeLists.txt" "$tree/tests/fuzz/pack/cmakelists.txt"
check "a fuzz folder without its CMakeLists.txt" refused "misnamed fuzz" \
    "tests/fuzz/pack holds sources but no CMakeLists.txt"
mv "$tree/tests/fuzz/pack/cmakelists.txt" "$tree/tests/fuzz/pack/CMakeLists.txt"

mv "$tree/pack/include" "$tree/pack/includes"
check "a library without public headers" refused "no pack headers" \
    "pack: no public headers in pack/include"
finish
