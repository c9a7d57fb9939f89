# The verdict of the export checks, sourced by check_exports.sh (ELF, nm -D) and
# tests/windows/check_exports_pe.sh (PE, objdump -p). Each reads one program's exported
# names into the array `exported` and the names it allows besides mg_* into the
# associative array `allowed`, then calls export_verdict.

required_exports=(mg_start mg_stop mg_version mg_set_request_handler mg_write)

# export_verdict PROGRAM NOUN COUNTED: one line saying what PROGRAM exports (with the names
# that are neither mg_* nor allowed, one a line, when there are any); NOUN names one such
# name ("symbol"), COUNTED what the mg_* ones are ("symbols"). Fails when a name is neither
# mg_* nor allowed, or a name of required_exports is missing.
export_verdict() {
    local program=$1 noun=$2 counted=$3 s mg=0
    local bad=() missing=()
    # A table, not `printf | grep -q`: grep leaving early would end printf with SIGPIPE,
    # and pipefail would count a name that is there as missing.
    local -A present=()
    for s in "${exported[@]}"; do
        present[$s]=1
        if [[ $s == mg_* ]]; then
            mg=$((mg + 1))
        elif [[ -z ${allowed[$s]:-} ]]; then
            bad+=("$s")
        fi
    done
    for s in "${required_exports[@]}"; do
        [[ -n ${present[$s]:-} ]] || missing+=("$s")
    done
    if ((${#bad[@]})); then
        echo "$program exports ${#bad[@]} $noun(s) without the mg_ prefix:"
        printf '  %s\n' "${bad[@]}"
        return 1
    fi
    if ((${#missing[@]})); then
        echo "$program does not export: ${missing[*]}"
        return 1
    fi
    echo "$program: $mg mg_* $counted exported, nothing else"
}
