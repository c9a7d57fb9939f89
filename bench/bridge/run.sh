#!/bin/bash
# The bridge's round trip from the page: a bound function's call against a fetch of a query
# hook answering the same JSON (the anchor), in one window, interleaved rounds. Prints the
# medians of the per-round figures and their ratios (goal: round trip <= 1.2 x the hook's).
#   bench/bridge/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
xvfb_pid= program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$here/program" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null

exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"

"$work/build/bridge_bench" > "$work/out" 2>&1 &
program_pid=$!
for _ in $(seq 1200); do grep -q '^RESULTS ' "$work/out" && break; sleep 0.1; done
grep '^RESULTS ' "$work/out" | head -n1 | cut -d' ' -f2- > "$work/results.json" ||
    { cat "$work/out" >&2; exit 1; }
python3 - "$work/results.json" <<'PY'
import json, statistics, sys
rounds = json.load(open(sys.argv[1]))
med = lambda key: statistics.median(r[key] for r in rounds)
ratio = lambda a, b: statistics.median(r[a] / r[b] for r in rounds)
print(f"rounds: {len(rounds)}")
print(f"round trip, median of the rounds' means: call {med('call'):.3f} ms, hook fetch {med('hook'):.3f} ms")
print(f"  call / hook: {ratio('call', 'hook'):.2f} (goal <= 1.2)")
print(f"calls per second, 1000 at once: call {med('callRate'):.0f}, hook fetch {med('hookRate'):.0f}")
print(f"  call / hook: {ratio('callRate', 'hookRate'):.2f}")
PY
