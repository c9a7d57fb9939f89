#!/usr/bin/env bash
# Checks that each given executable exports CivetWeb's C API (mg_*) and nothing of its own.
#
# Allowed besides mg_*: the linker's own standard symbols, and data objects of shared
# libraries that the executable holds copies of (copy relocations, e.g. stderr or
# std::cout): those belong to the library, not to us.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/exports_verdict.sh"

linker_symbols=(_init _fini _edata _end __bss_start _IO_stdin_used __data_start data_start
    __dso_handle _start)

if (($# == 0)); then
    echo "usage: $0 EXECUTABLE..." >&2
    exit 2
fi

status=0
for program in "$@"; do
    if [[ ! -f $program ]]; then
        echo "$program: no such file"
        status=1
        continue
    fi
    # Names of the symbols the executable defines in its dynamic symbol table.
    mapfile -t exported < <(nm -D --defined-only "$program" | awk '{ sub(/@.*/, "", $NF); print $NF }')
    # Targets of copy relocations (R_<arch>_COPY).
    mapfile -t copied < <(readelf -rW "$program" | awk '$3 ~ /_COPY$/ { sub(/@.*/, "", $5); print $5 }')

    declare -A allowed=()
    for s in "${linker_symbols[@]}" "${copied[@]}"; do allowed[$s]=1; done
    export_verdict "$program" symbol symbols || status=1
    unset allowed
done
exit $status
