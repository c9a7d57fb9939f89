#!/usr/bin/env bash
# Checks that each given Windows executable's export table holds CivetWeb's C API (mg_*)
# and nothing else (x86_64-w64-mingw32-objdump -p lists the table's names).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../platform/exports_verdict.sh"

if (($# == 0)); then
    echo "usage: $0 EXECUTABLE.exe..." >&2
    exit 2
fi

declare -A allowed=()  # nothing besides mg_*
status=0
for program in "$@"; do
    # The names after "[Ordinal/Name Pointer] Table", one "[   n] name" line each.
    mapfile -t exported < <(x86_64-w64-mingw32-objdump -p "$program" |
        awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
             table && /^[ \t]*\[/ { print $NF; next }
             table { table = 0 }')
    export_verdict "$program" name functions || status=1
done
exit $status
