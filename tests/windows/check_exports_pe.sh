#!/usr/bin/env bash
# Checks that each given Windows executable's export table holds CivetWeb's C API (mg_*)
# and nothing else (x86_64-w64-mingw32-objdump -p lists the table's names).
set -euo pipefail

required=(mg_start mg_stop mg_version mg_set_request_handler mg_write)
if (($# == 0)); then
    echo "usage: $0 EXECUTABLE.exe..." >&2
    exit 2
fi

status=0
for program in "$@"; do
    # The names after "[Ordinal/Name Pointer] Table", one "[   n] name" line each.
    mapfile -t exported < <(x86_64-w64-mingw32-objdump -p "$program" |
        awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
             table && /^[ \t]*\[/ { print $NF; next }
             table { table = 0 }')
    bad=() missing=()
    for s in "${exported[@]}"; do [[ $s == mg_* ]] || bad+=("$s"); done
    # A table, not `printf | grep -q`: grep leaving early ends printf with SIGPIPE, and
    # pipefail would count a name that is there as missing.
    declare -A names=()
    for s in "${exported[@]}"; do names[$s]=1; done
    for s in "${required[@]}"; do
        [[ -n ${names[$s]:-} ]] || missing+=("$s")
    done
    unset names
    if ((${#bad[@]})); then
        echo "$program exports ${#bad[@]} name(s) without the mg_ prefix:"
        printf '  %s\n' "${bad[@]}"
        status=1
    elif ((${#missing[@]})); then
        echo "$program does not export: ${missing[*]}"
        status=1
    else
        echo "$program: ${#exported[@]} mg_* functions exported, nothing else"
    fi
done
exit $status
