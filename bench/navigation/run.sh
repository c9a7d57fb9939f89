#!/bin/bash
# Navigation benchmark: a page navigation in the web view, first visit and revisit, with
# the shipped site served by the demo program (fernhollow) and by a program of one's own
# (navigation_own: fernhollow_add_program's defaults, so the compression, validators and
# kept-alive connections such a program has), against the same pages from file:// in the
# same web view.
#
# Both programs run as built, each in a folder of its own (their logs go there) and with
# the user folders of a scratch home, in one Xvfb; navigation_host makes two views as the
# platform layer makes a program's view (the demo's keeps nothing, the own program's keeps
# its cache in a data folder) and, round after round, lands each on elements.html, clears
# its memory and disk cache, then times index.html (first visit), generic.html, and
# index.html again (revisit); the same for file://, in alternating order (see
# navigation_host.cpp). Round 0 warms up and is left out. The figures: medians over the
# rounds of each navigation's page timing (loadEventEnd) and of the time from the view's
# load call to its load-finished, and the medians of the per-round ratios server /
# file:// (goal <= 1.0 for each). A navigation whose images or computed styles differ from
# file://'s fails the run.
#
#   bench/navigation/run.sh [BUILD_DIR] [ROUNDS]     (defaults: build-bench, 20)
# Run it in a network namespace of its own (the demo listens on port 8080):
#   unshare -n bash -c 'ip link set lo up && bench/navigation/run.sh'
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
rounds=${2:-20}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fernhollow navigation_own navigation_host >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_CACHE_HOME=$work/home/cache XDG_RUNTIME_DIR=$work/home/runtime
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"

mkdir -p "$work/site" "$work/demo" "$work/own"
cp -r "$root/www" "$work/site/www"
cp "$build/app/fernhollow" "$work/demo/"
cp "$build/bench/navigation/navigation_own" "$work/own/"

# The port a process listens on, once it does.
listening_port() {
    local pid=$1 port
    for _ in $(seq 300); do
        port=$(ss -Hltnp 2>/dev/null | awk -v p="pid=$pid," '$0 ~ p {n = split($4, a, ":"); print a[n]; exit}')
        [ -n "$port" ] && { echo "$port"; return; }
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "process $pid does not listen" >&2
    exit 1
}

"$work/demo/fernhollow" >"$work/demo/out" 2>&1 &
pids+=($!)
demo_port=$(listening_port "${pids[-1]}")
"$work/own/navigation_own" >"$work/own/out" 2>&1 &
pids+=($!)
own_port=$(listening_port "${pids[-1]}")

# What each server sends for the page and a style sheet with a browser's Accept-Encoding.
for port in "$demo_port" "$own_port"; do
    for path in index.html assets/css/main.css; do
        head=$(curl -s -o /dev/null -D - -H 'Accept-Encoding: gzip, deflate' "http://127.0.0.1:$port/$path" | tr -d '\r')
        printf '%-5s %-20s %s\n' "$port" "$path" "$(echo "$head" | grep -iE '^(HTTP/|content-encoding|etag|cache-control|connection)' | paste -sd ' ')"
    done
done

# The requests each program answered during the navigations, by status, from its
# access log (the lines before them are its own window's start).
log_lines() { cat "$1/access.log" 2>/dev/null | wc -l; }
demo_before=$(log_lines "$work/demo") own_before=$(log_lines "$work/own")

timeout 900 "$build/bench/navigation/navigation_host" "$rounds" \
    "http://127.0.0.1:$demo_port/" "http://127.0.0.1:$own_port/" "file://$work/site/www/" \
    "$work/view-data" >"$work/visits" 2>"$work/host.err" ||
    { cat "$work/host.err" >&2; exit 1; }

for program in demo own; do
    before=demo_before
    [ $program = own ] && before=own_before
    tail -n +$((${!before} + 1)) "$work/$program/access.log" | python3 -c "
import collections, re, sys
statuses = collections.Counter(m.group(1) for m in (re.search(r'\" (\d{3}) ', l) for l in sys.stdin) if m)
loads = ($rounds + 1) * 4  # each round and the warm-up: 4 page loads from each server
print('$program program answered ' + ', '.join(f'{n} x {s}' for s, n in sorted(statuses.items()))
      + f' in {loads} page loads ({sum(statuses.values()) / loads:.1f} requests a page)')"
done

python3 - "$work/visits" <<'PY'
import collections, statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.startswith("visit ")]
# visit round view source kind page load images style resources
data = collections.defaultdict(dict)
counts = collections.defaultdict(set)
for _, rnd, view, source, kind, page, load, images, style, _resources in rows:
    if rnd == "-1":
        continue
    data[(view, kind, source)][int(rnd)] = (float(page), float(load))
    counts[(view, kind)].add((images, style))
bad = [(key, seen) for key, seen in counts.items() if len(seen) != 1]
if bad:
    print("images or computed styles differ between the server and file:// for", bad)
    sys.exit(1)
rounds = sorted(data[("demo", "first", "server")])
print(f"rounds: {len(rounds)}; images and computed styles alike from every source")
names = {"demo": "demo program", "own": "own program"}
for view in ("demo", "own"):
    for kind in ("first", "revisit"):
        server, files = data[(view, kind, "server")], data[(view, kind, "file")]
        med = lambda d, i: statistics.median(d[r][i] for r in rounds)
        ratio = lambda i: statistics.median(server[r][i] / files[r][i] for r in rounds)
        print(f"{names[view]:<12} {kind:<8} page timing {med(server, 0):6.1f} ms vs file:// {med(files, 0):6.1f} ms"
              f"  ratio {ratio(0):.3f} (goal <= 1.0)   load events {med(server, 1):6.1f} vs {med(files, 1):6.1f} ms"
              f"  ratio {ratio(1):.3f}")
PY
