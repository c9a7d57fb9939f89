#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs every test in parallel.
#
#   ./test.sh [--build-dir DIR] [CMAKE_OPTION...]
#
# The build directory defaults to build/; extra options go to cmake's configure step
# (.ci/run uses this for the sanitizer build).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

build=build
if [[ ${1:-} == --build-dir ]]; then
    build=${2:?--build-dir needs a folder}
    shift 2
fi

scripts/setup.sh
generator=()
[[ -f $build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DFERNHOLLOW_WERROR=ON "$@"
cmake --build "$build"
# A test without its own TIMEOUT that hangs fails after 300 s instead of stalling the run.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
