#!/usr/bin/env bash
# Sets up, builds, and starts the desktop program in its plain configuration.
# Until the program exists, builds everything and shows the pack tool's help.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/setup.sh
generator=()
[[ -f build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S . -B build "${generator[@]}"
cmake --build build

if [[ -x build/app/fernhollow ]]; then
    exec build/app/fernhollow
fi
exec build/tools/fernpack --help
