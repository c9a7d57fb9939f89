#!/usr/bin/env bash
# Rebuild benchmark, run by hand: a program of one's own (fernhollow_add_program, against
# the installed package) on a generated site of 7,000 files; one file is changed and the
# whole build step (packing and link) is timed. Medians of RUNS rounds, pinned to PIN.
#
#   bench/pack/rebuild.sh [BUILD_DIR]  (default BUILD_DIR: build-bench, Release)
#   RUNS=7 ...                         rounds (default 5)
#   PIN=0-7 ...                        the processors the build runs on (default 0-3)
#   FILES=7000 MB=80 ...               the generated site (bench_pack_tree wide)
#   BASELINE=PREFIX ...                another installed package: the same program built
#                                      against it too, rounds interleaved, and the ratio
#   LINKERS="default lld" ...          the program also built with each of these
#                                      FERNHOLLOW_PROGRAM_LINKER values, rounds interleaved
#   KEEP=DIR ...                       the work folder DIR is kept (site, builds)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
runs=${RUNS:-5}
pin=${PIN:-0-3}
files=${FILES:-7000}
megabytes=${MB:-80}
pinned=(taskset -c "$pin")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERNHOLLOW_PROGRAMS=OFF >/dev/null
cmake --build "$build" -j 6 >/dev/null
if [[ -n ${KEEP:-} ]]; then
    work=$(realpath -m "$KEEP")
    rm -rf "$work" && mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/fernhollow-rebuild-XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
cmake --install "$build" --prefix "$work/sdk" >/dev/null
"$build/bench/pack/bench_pack_tree" wide "$work/site" "$files" "$megabytes"

ms() { awk -v ns="$1" 'BEGIN { printf "%.0f ms", ns / 1e6 }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# One program folder per installed package: "current" against this build's, "baseline"
# against BASELINE's.
variants=(current)
declare -A prefix=([current]=$work/sdk) options=([current]=)
for linker in ${LINKERS:-}; do
    variants+=("linker-$linker")
    prefix[linker-$linker]=$work/sdk
    options[linker-$linker]=-DFERNHOLLOW_PROGRAM_LINKER=$linker
done
if [[ -n ${BASELINE:-} ]]; then
    variants+=(baseline)
    prefix[baseline]=$(realpath "$BASELINE")
    options[baseline]=
fi
for v in "${variants[@]}"; do
    mkdir -p "$work/$v"
    cat >"$work/$v/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(bench_program LANGUAGES CXX)
find_package(fernhollow REQUIRED)
fernhollow_add_program(bench_program SITE "$work/site")
CMAKE
    cmake -S "$work/$v" -B "$work/$v/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="${prefix[$v]}" ${options[$v]} >/dev/null
    "${pinned[@]}" cmake --build "$work/$v/build" >/dev/null
done

# The changed file: an existing page, one line more each round (its size and bytes change).
touched=$(find "$work/site/part1" -name '*.html' | sort | sed -n 1p)
declare -A times=()
for ((r = 0; r < runs; r++)); do
    echo "<!-- round $r -->" >>"$touched"
    order=("${variants[@]}")
    ((r % 2)) && order=($(printf '%s\n' "${variants[@]}" | tac))
    for v in "${order[@]}"; do
        start=$(date +%s%N)
        "${pinned[@]}" cmake --build "$work/$v/build" >/dev/null
        times[$v]+=" $(($(date +%s%N) - start))"
    done
done

pack=$(find "$work/current/build" -name site.pack)
echo "site: $files files, $(du -sm "$work/site" | cut -f1) MB on disk; pack $(stat -c %s "$pack") B;" \
    "pinned to $pin; medians of $runs rounds"
declare -A median_of=()
for v in "${variants[@]}"; do
    median_of[$v]=$(echo "${times[$v]}" | median)
    # The last round's steps as ninja logged them (end minus start, in ms).
    steps=$(awk -F'\t' 'NR > 1 { last[$4] = $2 - $1 } END { for (o in last) print last[o], o }' \
        "$work/$v/build/.ninja_log" | { grep -E 'site.pack$|linked_pack|bench_program$|verify_globs' || true; } |
        sed -E 's|^([0-9]+) .*/|\1 ms |; s|^([0-9]+) ([^m])|\1 ms \2|' | sort -u -k3 | paste -sd ';' | sed 's/;/; /g')
    printf '  %-14s build step after one file changed: %s  [goal <= 1000 ms: %s]\n    (%s)\n' "$v" \
        "$(ms "${median_of[$v]}")" "$(awk -v n="${median_of[$v]}" 'BEGIN { print n <= 1e9 ? "met" : "MISSED" }')" \
        "$steps"
done
if [[ -n ${BASELINE:-} ]]; then
    for v in "${variants[@]}"; do
        [[ $v == baseline ]] && continue
        printf '  %s / baseline: %s\n' "$v" "$(awk -v a="${median_of[$v]}" -v b="${median_of[baseline]}" \
            'BEGIN { printf "%.3f", a / b }')"
    done
fi
