#!/bin/bash
# Start-up benchmark: wall time from launching the host to the web view's load-finished
# of index.html, median of RUNS runs each, site from the linked-in pack against the same
# site served by CivetWeb from disk, in one Xvfb, alternating the two (ABBA).
#   bench/startup/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
runs=${2:-10}
host="$build/bench/startup/startup_host"
[ -x "$host" ] || { echo "build $host first (cmake --build $build --target startup_host)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# A free display, chosen by Xvfb; it writes the number once it accepts clients.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
mkdir -p "$work/site" && cp -r "$root/www" "$work/site/www"

one() {  # prints milliseconds from launch to load-finished
    local start line finished
    start=$(date +%s%N)
    line=$(timeout 60 "$host" "$@" 2> "$work/stderr" | grep -m1 '^load-finished') ||
        { echo "run failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
    finished=$(echo "$line" | cut -d' ' -f2)
    echo $(( (finished - start) / 1000 ))  # microseconds
}
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1000}'; }

one pack >/dev/null; one disk "$work/site" >/dev/null  # warm caches for both
: > "$work/pack"; : > "$work/disk"
# ABBA order, so neither path always runs right after the other (WebKit's helper
# processes of the previous run may still be ending).
for i in $(seq "$runs"); do
    if (( i % 2 )); then
        one pack >> "$work/pack"; one disk "$work/site" >> "$work/disk"
    else
        one disk "$work/site" >> "$work/disk"; one pack >> "$work/pack"
    fi
done
p=$(median < "$work/pack"); d=$(median < "$work/disk")
echo "startup to load-finished, median of $runs: pack ${p} ms, disk ${d} ms"
awk -v p="$p" -v d="$d" 'BEGIN { printf "ratio pack/disk: %.3f (goal: <= 1)\n", p / d }'
