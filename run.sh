#!/usr/bin/env bash
# Sets up, builds, and starts the desktop program in its plain configuration.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scripts/setup.sh
generator=()
[[ -f build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S . -B build "${generator[@]}"
cmake --build build

exec build/app/fernhollow
