#!/usr/bin/env bash
# Applies the root .clang-format to every C and C++ source of the project.
#   scripts/format.sh          format in place
#   scripts/format.sh --check  list files that need formatting, exit 1 if any
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inl')
((${#files[@]})) || exit 0

if [[ ${1:-} == --check ]]; then
    status=0
    for f in "${files[@]}"; do
        if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
            echo "$f"
            status=1
        fi
    done
    if ((status != 0)); then
        echo "format.sh: these files differ from .clang-format; scripts/format.sh formats them" >&2
    fi
    exit $status
fi
clang-format -i "${files[@]}"
