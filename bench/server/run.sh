#!/usr/bin/env bash
# Server benchmark: one site served three ways in the same run, driven by wrk.
#
#   pack  DispatchRequest over a pack of the site (the program's own path)
#   disk  CivetWeb's own file handling from the same files (document_root, no handler)
#   map   a bench-only handler answering from the files decompressed in memory (floor)
#   map_unlocked  the same without the server-wide lock (what the lock costs; no goal)
#
# Each: wrk 10 s, 50 connections, cycling over every file, every response closing its
# connection; requests per second, p99 latency and the server's CPU time per request from
# /proc before and after. Then the same with the server pinned to 2 cores, and the effect
# of one client reading a large file very slowly while 50 others fetch the site.
#
# Usage: bench/server/run.sh [build folder] [site folder]   (defaults: build-bench, www)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
site_src=${2:-$root/www}
duration=${BENCH_DURATION:-10s}
connections=50

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_server >/dev/null
server_bin="$build/bench/server/bench_server"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The site folder is named www, as the program's; a bench-only large file serves the
# slow-client phase and is left out of the request cycle.
cp -r "$site_src" "$work/www"
head -c $((8 << 20)) /dev/urandom >"$work/www/bench_large.bin"

python3 - "$work/www" "$work/cycle.lua" <<'PY'
import os, sys, urllib.parse
site, out = sys.argv[1], sys.argv[2]
paths = []
for folder, _, names in os.walk(site):
    for name in names:
        rel = os.path.relpath(os.path.join(folder, name), site)
        if rel != "bench_large.bin":
            paths.append("/" + urllib.parse.quote(rel.replace(os.sep, "/")))
paths.sort()
with open(out, "w") as f:
    f.write("local paths = {\n" + "".join('  "%s",\n' % p for p in paths) + "}\n")
    f.write("""
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i], {["Connection"] = "close"})
end
""")
PY
files=$(grep -c '^  "' "$work/cycle.lua")
bytes=$(find "$site_src" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "site: $files files, $bytes bytes (from $site_src); wrk $duration, $connections connections"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# start_server MODE [taskset cores]: sets server_pid, server_port, server_in
start_server() {
    local mode=$1 cores=${2:-}
    mkdir -p "$work/logs_$mode"
    rm -f "$work/fifo"
    mkfifo "$work/fifo"
    if [[ -n $cores ]]; then
        taskset -c "$cores" "$server_bin" "$mode" "$work/www" "$work/logs_$mode" <"$work/fifo" >"$work/port" &
    else
        "$server_bin" "$mode" "$work/www" "$work/logs_$mode" <"$work/fifo" >"$work/port" &
    fi
    server_pid=$!
    exec {server_in}>"$work/fifo"
    while ! grep -q '^port' "$work/port" 2>/dev/null; do
        kill -0 "$server_pid" 2>/dev/null || { echo "server $mode did not start" >&2; exit 1; }
        sleep 0.05
    done
    server_port=$(awk '/^port/ {print $2}' "$work/port")
}

stop_server() {
    exec {server_in}>&-
    wait "$server_pid"
}

# run_wrk LABEL: one wrk run against the current server; prints a result line and sets
# result_cpu_us (server CPU per request) and result_p99_ms.
run_wrk() {
    local label=$1 wrk_cores=${WRK_CORES:-}
    local before after out
    before=$(cpu_ticks "$server_pid")
    if [[ -n $wrk_cores ]]; then
        out=$(taskset -c "$wrk_cores" wrk -t4 -c$connections -d"$duration" --latency -s "$work/cycle.lua" "http://127.0.0.1:$server_port")
    else
        out=$(wrk -t4 -c$connections -d"$duration" --latency -s "$work/cycle.lua" "http://127.0.0.1:$server_port")
    fi
    after=$(cpu_ticks "$server_pid")
    echo "$out" >"$work/wrk_$label.txt"
    python3 - "$label" "$before" "$after" "$ticks" <<PY
import re, sys
label, before, after, ticks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
out = """$out"""
def ms(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
requests = int(re.search(r"(\d+) requests in", out).group(1))
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
if requests == 0:
    print(f"{label:<22} no request completed during the run")
    with open("$work/result", "w") as f:
        f.write("inf inf\n")
    sys.exit(0)
p99 = ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
errors = re.search(r"Socket errors:.*", out)
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
cpu_us = (after - before) * 1e6 / ticks / max(requests, 1)
print(f"{label:<22} {rps:>9.0f} req/s  p99 {p99:>8.2f} ms  CPU {cpu_us:>7.1f} us/request"
      + (f"  [{errors.group(0)}]" if errors else "") + (f"  [non-2xx {non2xx.group(1)}]" if non2xx else ""))
with open("$work/result", "w") as f:
    f.write(f"{cpu_us} {p99}\n")
PY
    read -r result_cpu_us result_p99_ms <"$work/result"
}

ratio() { python3 -c "print(f'{float(\"$1\") / float(\"$2\"):.2f}')"; }

# measure_set SUFFIX [server cores]
measure_set() {
    local suffix=$1 cores=${2:-}
    declare -gA cpu p99
    for mode in pack disk map map_unlocked; do
        start_server "$mode" "$cores"
        run_wrk "$mode$suffix"
        cpu[$mode$suffix]=$result_cpu_us
        p99[$mode$suffix]=$result_p99_ms
        stop_server
    done
    echo "  CPU/request pack/disk $(ratio "${cpu[pack$suffix]}" "${cpu[disk$suffix]}") (goal <= 0.85)," \
         "pack/map $(ratio "${cpu[pack$suffix]}" "${cpu[map$suffix]}") (goal <= 1.5);" \
         "p99 pack/disk $(ratio "${p99[pack$suffix]}" "${p99[disk$suffix]}") (goal <= 1)"
}

echo "== all cores"
measure_set ""
echo "== server pinned to 2 cores (taskset -c 0,1), wrk on cores 2-5"
WRK_CORES=2-5 measure_set " (2 cores)" 0,1

# A client that reads the 8 MiB file at about 256 KiB/s through a small receive window,
# started before wrk and still reading when wrk ends.
slow_client() {
    python3 - "$server_port" "$work/slow_started" <<'PY' &
import socket, sys, time
port, marker = int(sys.argv[1]), sys.argv[2]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(("127.0.0.1", port))
s.sendall(b"GET /bench_large.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
got = 0
start = time.time()
while True:
    data = s.recv(4096)
    if not data:
        break
    if got == 0:
        open(marker, "w").close()
    got += len(data)
    time.sleep(4096 / (256 * 1024))
    if time.time() - start > 25:
        break
s.close()
PY
    slow_pid=$!
    while [[ ! -e $work/slow_started ]]; do sleep 0.05; done
}

echo "== one slow client reading bench_large.bin (8 MiB) while 50 others fetch"
for mode in pack disk; do
    start_server "$mode"
    rm -f "$work/slow_started"
    slow_client
    run_wrk "$mode + slow client"
    kill "$slow_pid" 2>/dev/null || true
    wait "$slow_pid" 2>/dev/null || true
    stop_server
    echo "  p99 grows $(ratio "$result_p99_ms" "${p99[$mode]}") x against $mode alone"
done
