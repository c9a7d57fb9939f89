#!/usr/bin/env bash
# Pack benchmark, run by hand. fernpack against its anchors, side by side in one run on
# the same generated data; every figure is a ratio, its goal in brackets.
#
#   bench/pack/run.sh [BUILD_DIR]      (default BUILD_DIR: build-bench, Release)
#   RUNS=5 bench/pack/run.sh           best of RUNS timings each (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
runs=${RUNS:-3}

for tool in zip unzip /usr/bin/time cmake ninja; do
    command -v "$tool" >/dev/null || { echo "run.sh needs $tool (/usr/bin/time: Debian's time package)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fernpack bench_pack_tree bench_pack_inflate bench_pack_request >/dev/null
fernpack=$build/tools/fernpack
bench=$build/bench/pack

work=$(mktemp -d "${TMPDIR:-/tmp}/fernpack-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Best wall time of $runs runs of a command, in nanoseconds. $1 is run (untimed) before
# each run to clear the previous run's output.
best() {
    local prepare=$1 best_ns="" start end
    shift
    for ((i = 0; i < runs; i++)); do
        eval "$prepare"
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        if [[ -z $best_ns || $((end - start)) -lt $best_ns ]]; then best_ns=$((end - start)); fi
    done
    echo "$best_ns"
}

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f s", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v g="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? r <= g : r >= g; print ok ? "met" : "MISSED" }'; }

report() {  # name, ratio, op, goal, detail
    printf "%-38s %6s  [goal %s %s: %s]  %s\n" "$1" "$2" "$3" "$4" "$(verdict "$2" "$3" "$4")" "$5"
}

"$bench/bench_pack_tree" tree tree 50
files=$(find tree -type f | wc -l)
bytes=$(find tree -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "data: $files files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f MiB", b / 1048576 }') (text, pictures, tables; two files above 8 MiB)"
echo

# create at level 9 (fernpack's default) against zip -9
t_pack=$(best 'rm -f tree.pack' "$fernpack" create tree.pack "$work/tree" --level 9)
t_zip=$(best 'rm -f tree.zip' zip -9 -r -q tree.zip tree)
report "create: fernpack / zip -9" "$(ratio "$t_pack" "$t_zip")" "<=" 1.0 \
    "($(seconds "$t_pack") vs $(seconds "$t_zip"); pack $(stat -c %s tree.pack) B, zip $(stat -c %s tree.zip) B)"

# extract against unzip
t_extract=$(best 'rm -rf out' "$fernpack" extract tree.pack out)
diff -r tree out/tree >/dev/null || { echo "fernpack extract did not give the tree back" >&2; exit 1; }
t_unzip=$(best 'rm -rf out' unzip -q tree.zip -d out)
report "extract: fernpack / unzip" "$(ratio "$t_extract" "$t_unzip")" "<=" 1.0 \
    "($(seconds "$t_extract") vs $(seconds "$t_unzip"))"
rm -rf out

# verify throughput against a bare loop of libdeflate inflates over the same streams
t_verify=$(best ':' "$fernpack" verify tree.pack)
t_bare=$(best ':' "$bench/bench_pack_inflate" tree.pack)
report "verify: throughput vs bare inflate" "$(ratio "$t_bare" "$t_verify")" ">=" 0.85 \
    "($(seconds "$t_verify") vs $(seconds "$t_bare") for $(awk -v b="$bytes" 'BEGIN { printf "%.1f MiB", b / 1048576 }'))"

# the server's per-request work on a 57-file site pack
"$bench/bench_pack_tree" site site/www
"$fernpack" create site.pack "$work/site/www"
line=$("$bench/bench_pack_request" site.pack 300)
report "request: CatchPack+OpenEntry+FreePack" "$(echo "$line" | awk '/^ratio/ { print $2 }')" "<=" 1.3 \
    "($(echo "$line" | head -1))"
if [[ -d $root/www ]]; then
    if "$fernpack" create shipped.pack "$root/www" 2>/dev/null; then
        line=$("$bench/bench_pack_request" shipped.pack 300)
        report "  same, on the shipped www/" "$(echo "$line" | awk '/^ratio/ { print $2 }')" "<=" 1.3 \
            "($(echo "$line" | head -1))"
    fi
fi

# the same per-request work over sites of 57, 1,000 and 10,000 entries that hold the same
# 57 files (the others small pages under bulk/), fetching those 57 from each
for n in 57 1000 10000; do
    "$bench/bench_pack_tree" site "sized$n/www" "$n"
    "$fernpack" create "sized$n.pack" "$work/sized$n/www" >/dev/null
done
lines=$("$bench/bench_pack_request" --sizes 5 sized57.pack sized1000.pack sized10000.pack)
for n in 1000 10000; do
    line=$(echo "$lines" | grep "^$n entries")
    report "request at $n / 57 entries" "$(echo "$line" | awk '{ print $NF }')" "<=" 1.1 \
        "($(echo "$lines" | head -1 | cut -d: -f2 | cut -d, -f1 | xargs) vs$(echo "$line" | cut -d: -f2 | cut -d, -f1))"
done

# peak memory of create
for memory in 8 32; do
    rm -f mem.pack
    /usr/bin/time -v "$fernpack" create mem.pack "$work/tree" --memory "$memory" 2>time.txt
    kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.txt)
    goal_kb=$(( (2 * memory + 30) * 1024 ))
    report "create --memory $memory: peak RSS / goal" "$(ratio "$kb" "$goal_kb")" "<=" 1.0 \
        "($(awk -v k="$kb" 'BEGIN { printf "%.1f MiB", k / 1024 }') vs 2 x $memory + 30 = $((2 * memory + 30)) MiB)"
done
