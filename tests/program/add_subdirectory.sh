#!/usr/bin/env bash
# fernhollow_add_program from a checkout added with add_subdirectory: another project's
# program configures against fernhollow's own targets, and fernhollow's demo programs
# and tests stay out of that project's build (its packaged program is the only one).
#   add_subdirectory.sh SOURCE_DIR [--build]    --build also builds the program
set -euo pipefail
source=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

project=$work/consumer
mkdir -p "$project/site"
echo '<p>consumer</p>' >"$project/site/index.html"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer VERSION 2.0.0 LANGUAGES CXX)
add_subdirectory("$source" fernhollow)
fernhollow_add_program(consumer SITE site PACKAGE)
CMAKE
if ! cmake -S "$project" -B "$project/build" -G Ninja >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    exit 1
fi
targets=$(ninja -C "$project/build" -t targets all)
check "the program is a target" grep -q '^consumer: ' <<<"$targets"
check "no demo program" bash -c "! grep -qE '^fernhollow(-secure)?: ' <<<'$targets'"
check "no tests of fernhollow" test ! -f "$project/build/fernhollow/tests/CTestTestfile.cmake"
check "cpack packages the program" grep -q 'set(CPACK_PACKAGE_NAME "consumer")' \
    "$project/build/CPackConfig.cmake"
if [[ ${2:-} == --build ]]; then
    cmake --build "$project/build" --target consumer | tail -20
    check "the program builds" test -x "$project/build/consumer"
    check "it exports mg_* only" "$source/tests/platform/check_exports.sh" "$project/build/consumer"
fi
finish
