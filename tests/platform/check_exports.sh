#!/usr/bin/env bash
# Checks that each given executable exports CivetWeb's C API (mg_*) and nothing of its own.
#
# Allowed besides mg_*: the linker's own standard symbols, and data objects of shared
# libraries that the executable holds copies of (copy relocations, e.g. stderr or
# std::cout): those belong to the library, not to us.
set -euo pipefail

linker_symbols=(_init _fini _edata _end __bss_start _IO_stdin_used __data_start data_start
    __dso_handle _start)
required=(mg_start mg_stop mg_version mg_set_request_handler mg_write)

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
    mapfile -t defined < <(nm -D --defined-only "$program" | awk '{ sub(/@.*/, "", $NF); print $NF }')
    # Targets of copy relocations (R_<arch>_COPY).
    mapfile -t copied < <(readelf -rW "$program" | awk '$3 ~ /_COPY$/ { sub(/@.*/, "", $5); print $5 }')

    declare -A allowed=()
    for s in "${linker_symbols[@]}" "${copied[@]}"; do allowed[$s]=1; done

    bad=()
    mg=0
    for s in "${defined[@]}"; do
        if [[ $s == mg_* ]]; then
            mg=$((mg + 1))
        elif [[ -z ${allowed[$s]:-} ]]; then
            bad+=("$s")
        fi
    done
    # Looked up in a table, not through `printf | grep -q`: grep leaving early would end
    # printf with SIGPIPE, and pipefail would count a symbol that is there as missing.
    declare -A exported=()
    for s in "${defined[@]}"; do exported[$s]=1; done
    missing=()
    for s in "${required[@]}"; do
        [[ -n ${exported[$s]:-} ]] || missing+=("$s")
    done
    unset allowed exported

    if ((${#bad[@]})); then
        echo "$program exports ${#bad[@]} symbol(s) without the mg_ prefix:"
        printf '  %s\n' "${bad[@]}"
        status=1
    elif ((${#missing[@]})); then
        echo "$program does not export: ${missing[*]}"
        status=1
    else
        echo "$program: $mg mg_* symbols exported, nothing else"
    fi
done
exit $status
