#!/usr/bin/env bash
# Server benchmark: one site served four ways in the same run, driven by wrk.
#
#   pack   DispatchRequest over a pack of the site (the program's own path)
#   disk   CivetWeb's own file handling from the same files (the fixed anchor)
#   nginx  nginx-light with 2 workers serving the same folder (what a user could pick)
#   map    a bench-only handler answering from the files decompressed in memory, written
#          and logged as the program writes and logs (the floor on CivetWeb)
#
# Each: wrk 10 s, 50 connections, cycling over every file, every response closing its
# connection; requests per second, p99 latency and the server's CPU time per request from
# /proc before and after (all of nginx's processes counted). First with the servers
# free to use every core, then pinned to 2 cores (taskset -c 0,1, wrk on cores 2-5).
# Last, the pack and disk servers with one client reading an 8 MiB file at 256 KiB/s
# while 50 others fetch the site, against the same run without it.
#
# Then the site's size: generated sites of 57, 1,000 and 10,000 entries that hold the same
# 57 files (bench_pack_tree site DIR N; the others are small pages under bulk/), each
# served from its pack, pinned to 2 cores, wrk fetching those 57 files; 3 interleaved
# rounds. CPU per request against the 57-entry site (median of the per-round ratios), and
# the server's anonymous memory (RssAnon) after start, after one request and after the
# load, against the start plus what the requests in flight may hold (50 workers, each
# holding its entry three times: cache block, handle, response).
# Then the access log: the pack path on the site with and without access.log, pinned,
# 3 interleaved rounds; its cost is the CPU per request it adds.
# Last, a program of one's own (mode own: validators, the stored deflate data as gzip)
# against the demo exchange (pack) and disk, pinned, 3 interleaved rounds, every request
# closing its connection: the cycle without Accept-Encoding (identity, inflated in pieces)
# and with Accept-Encoding: gzip (the stored bytes as they are); CPU per request as ratios.
#
# Goals, pack path: CPU per request <= 0.45 x disk and <= 1.6 x nginx; req/s >= 1.5 x
# disk; p99 <= 0.5 x disk; with the slow client, req/s within 10 % of the run without;
# CPU per request at 10,000 entries <= 1.1 x at 57; anonymous memory after the load
# <= 1.1 x after start + in flight; the access log <= 3 % of the pack path's CPU.
#
# Usage: bench/server/run.sh [build folder] [site folder]   (defaults: build-bench, www)
# BENCH_DURATION=20s changes the wrk time, BENCH_ROUNDS=5 the rounds of the last two
# phases (default 3); BENCH_PHASES="sizes log" runs some phases only
# (of: mix slow sizes log gzip; default all).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
site_src=${2:-$root/www}
duration=${BENCH_DURATION:-10s}
phases=" ${BENCH_PHASES:-mix slow sizes log gzip} "
rounds=${BENCH_ROUNDS:-3}
connections=50

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_server bench_pack_tree >/dev/null
server_bin="$build/bench/server/bench_server"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "nginx not found (scripts/setup.sh installs nginx-light)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers run as another user and read the site from here
trap 'rm -rf "$work"' EXIT
# The site folder is named www, as the program's; a bench-only large file serves the
# slow-client phase and is left out of the request cycle.
cp -r "$site_src" "$work/www"
chmod -R a+rX "$work/www"
head -c $((8 << 20)) /dev/urandom >"$work/www/bench_large.bin"

# make_cycle SITE OUT: a wrk script cycling over every file of SITE but bench_large.bin
# and those below bulk/.
make_cycle() {
    python3 - "$1" "$2" <<'PY'
import os, sys, urllib.parse
site, out = sys.argv[1], sys.argv[2]
paths = []
for folder, _, names in os.walk(site):
    for name in names:
        rel = os.path.relpath(os.path.join(folder, name), site)
        if rel != "bench_large.bin" and not rel.startswith("bulk" + os.sep):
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
}
make_cycle "$work/www" "$work/cycle.lua"
cycle=$work/cycle.lua
files=$(grep -c '^  "' "$work/cycle.lua")
bytes=$(find "$site_src" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "site: $files files, $bytes bytes (from $site_src); wrk $duration, $connections connections"

ticks=$(getconf CLK_TCK)
# CPU ticks of a process and its children (nginx's workers).
cpu_ticks() {
    local total=0 p
    for p in $1 $(pgrep -P "$1" || true); do
        total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
    done
    echo "$total"
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_server MODE [taskset cores] [site folder] [nolog]: sets server_pid and server_port
start_server() {
    local mode=$1 cores=${2:-} site=${3:-$work/www} nolog=${4:-}
    local pin=()
    [[ -n $cores ]] && pin=(taskset -c "$cores")
    mkdir -p "$work/logs_$mode"
    if [[ $mode == nginx ]]; then
        server_port=$(free_port)
        cat >"$work/nginx.conf" <<EOF
worker_processes 2;
pid $work/logs_nginx/nginx.pid;
error_log $work/logs_nginx/error.log;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    access_log $work/logs_nginx/access.log;
    sendfile on;
    server {
        listen 127.0.0.1:$server_port;
        root $work/www;
        add_header Cache-Control no-cache;
    }
}
EOF
        "${pin[@]}" "$nginx_bin" -p "$work/logs_nginx" -c "$work/nginx.conf" -g 'daemon off;' &
        server_pid=$!
        while ! python3 -c "import socket; socket.create_connection(('127.0.0.1', $server_port))" 2>/dev/null; do
            kill -0 "$server_pid" 2>/dev/null || { echo "nginx did not start" >&2; exit 1; }
            sleep 0.05
        done
        return
    fi
    rm -f "$work/fifo" "$work/port"
    mkfifo "$work/fifo"
    "${pin[@]}" "$server_bin" "$mode" "$site" "$work/logs_$mode" $nolog <"$work/fifo" >"$work/port" &
    server_pid=$!
    exec {server_in}>"$work/fifo"
    while ! grep -q '^port' "$work/port" 2>/dev/null; do
        kill -0 "$server_pid" 2>/dev/null || { echo "server $mode did not start" >&2; exit 1; }
        sleep 0.05
    done
    server_port=$(awk '/^port/ {print $2}' "$work/port")
}

stop_server() {
    if [[ $(ps -o comm= -p "$server_pid") == nginx ]]; then
        kill -QUIT "$server_pid"
    else
        exec {server_in}>&-
    fi
    wait "$server_pid"
}

# run_wrk LABEL: one wrk run against the current server; prints a result line and sets
# result_cpu_us (server CPU per request), result_p99_ms and result_rps.
run_wrk() {
    local label=$1 wrk_cores=${WRK_CORES:-}
    local before after out pin=()
    [[ -n $wrk_cores ]] && pin=(taskset -c "$wrk_cores")
    before=$(cpu_ticks "$server_pid")
    out=$("${pin[@]}" wrk -t4 -c$connections -d"$duration" --latency -s "$cycle" "http://127.0.0.1:$server_port")
    after=$(cpu_ticks "$server_pid")
    echo "$out" >"$work/wrk_$label.txt"
    python3 - "$label" "$before" "$after" "$ticks" "$work/wrk_$label.txt" "$work/result" <<'PY'
import re, sys
label, before, after, ticks, wrk_file, result_file = sys.argv[1:]
before, after, ticks = int(before), int(after), int(ticks)
out = open(wrk_file).read()
def ms(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
requests = int(re.search(r"(\d+) requests in", out).group(1))
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
if requests == 0:
    print(f"{label:<24} no request completed during the run")
    open(result_file, "w").write("inf inf 0\n")
    sys.exit(0)
p99 = ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
errors = re.search(r"Socket errors:.*", out)
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
cpu_us = (after - before) * 1e6 / ticks / requests
print(f"{label:<24} {rps:>9.0f} req/s  p99 {p99:>8.2f} ms  CPU {cpu_us:>7.1f} us/request"
      + (f"  [{errors.group(0)}]" if errors else "") + (f"  [non-2xx {non2xx.group(1)}]" if non2xx else ""))
open(result_file, "w").write(f"{cpu_us} {p99} {rps}\n")
PY
    read -r result_cpu_us result_p99_ms result_rps <"$work/result"
}

# check NAME VALUE OP GOAL: prints the ratio with its goal and whether it is met.
check() {
    python3 -c "
v, goal = float('$2'), float('$4')
ok = v <= goal if '$3' == '<=' else v >= goal
print(f'  {\"$1\":<34} {v:6.2f}  (goal $3 {goal:g})  ' + ('met' if ok else 'NOT met'))"
}
ratio() { python3 -c "print(float('$1') / float('$2'))"; }

# measure_set SUFFIX [server cores]
measure_set() {
    local suffix=$1 cores=${2:-}
    declare -gA cpu p99 rps
    for mode in pack disk nginx map; do
        start_server "$mode" "$cores"
        run_wrk "$mode$suffix"
        cpu[$mode$suffix]=$result_cpu_us
        p99[$mode$suffix]=$result_p99_ms
        rps[$mode$suffix]=$result_rps
        stop_server
    done
    local s=$suffix
    check "CPU/request pack / disk" "$(ratio "${cpu[pack$s]}" "${cpu[disk$s]}")" "<=" 0.45
    check "CPU/request pack / nginx" "$(ratio "${cpu[pack$s]}" "${cpu[nginx$s]}")" "<=" 1.6
    check "req/s pack / disk" "$(ratio "${rps[pack$s]}" "${rps[disk$s]}")" ">=" 1.5
    check "p99 pack / disk" "$(ratio "${p99[pack$s]}" "${p99[disk$s]}")" "<=" 0.5
    echo "  (CPU/request pack / map $(python3 -c "print(f'{${cpu[pack$s]} / ${cpu[map$s]}:.2f}')"),"\
         "disk / nginx $(python3 -c "print(f'{${cpu[disk$s]} / ${cpu[nginx$s]}:.2f}')"))"
}

if [[ $phases == *" mix "* ]]; then
    echo "== all cores"
    measure_set ""
    echo "== server pinned to 2 cores (taskset -c 0,1), wrk on cores 2-5"
    WRK_CORES=2-5 measure_set " (2 cores)" 0,1
fi

# A client that reads the 8 MiB file at about 256 KiB/s through a small receive window,
# started before wrk and still reading when wrk ends.
slow_client() {
    python3 - "$server_port" "$work/slow_started" <<'PY' &
import socket, sys, time
port, marker = int(sys.argv[1]), sys.argv[2]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(("127.0.0.1", port))
s.sendall(b"GET /bench_large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
got = 0
start = time.time()
while True:
    data = s.recv(4096)
    if not data:
        break
    if got == 0:
        open(marker, "w").close()
    got += len(data)
    time.sleep(len(data) / (256 * 1024))
    if time.time() - start > 40:
        break
s.close()
PY
    slow_pid=$!
    while [[ ! -e $work/slow_started ]]; do sleep 0.05; done
}

if [[ $phases == *" slow "* ]]; then
echo "== one slow client reading bench_large.bin (8 MiB at 256 KiB/s) while 50 others fetch"
for mode in pack disk; do
    start_server "$mode"
    run_wrk "$mode alone"
    alone=$result_rps
    rm -f "$work/slow_started"
    slow_client
    run_wrk "$mode + slow client"
    kill "$slow_pid" 2>/dev/null || true
    wait "$slow_pid" 2>/dev/null || true
    stop_server
    if [[ $mode == pack ]]; then
        check "req/s with / without the slow client" "$(ratio "$result_rps" "$alone")" ">=" 0.9
    else
        echo "  disk: req/s with / without $(python3 -c "print(f'{$result_rps / $alone:.2f}')")"
    fi
done
fi

rss_anon() { awk '/^RssAnon:/ {print $2}' "/proc/$server_pid/status"; }  # kB
median() { python3 -c "import statistics, sys; print(statistics.median(float(v) for v in sys.argv[1:]))" "$@"; }

if [[ $phases == *" sizes "* ]]; then
    sizes=(57 1000 10000)
    echo "== the site's size: ${sizes[*]} entries with the same 57 files, pack path pinned to 2 cores, $rounds rounds"
    for n in "${sizes[@]}"; do
        "$build/bench/pack/bench_pack_tree" site "$work/sites/$n/www" "$n"
    done
    make_cycle "$work/sites/57/www" "$work/cycle_sizes.lua"
    cycle=$work/cycle_sizes.lua
    largest=$(find "$work/sites/57/www" -type f -printf '%s\n' | sort -n | tail -1)
    in_flight_kb=$((50 * 3 * largest / 1024))
    declare -A size_cpu size_start size_warm size_load
    for ((round = 1; round <= rounds; round++)); do
        for n in "${sizes[@]}"; do
            start_server pack 0,1 "$work/sites/$n/www"
            size_start[$n,$round]=$(rss_anon)
            curl -s -o /dev/null "http://127.0.0.1:$server_port/page0.html"
            size_warm[$n,$round]=$(rss_anon)
            WRK_CORES=2-5 run_wrk "pack $n entries r$round"
            size_cpu[$n,$round]=$result_cpu_us
            size_load[$n,$round]=$(rss_anon)
            stop_server
        done
    done
    for n in "${sizes[@]}"; do
        cpu_ratios=() starts=() warms=() loads=()
        for ((round = 1; round <= rounds; round++)); do
            cpu_ratios+=("$(ratio "${size_cpu[$n,$round]}" "${size_cpu[57,$round]}")")
            starts+=("${size_start[$n,$round]}") warms+=("${size_warm[$n,$round]}") loads+=("${size_load[$n,$round]}")
        done
        start_kb=$(median "${starts[@]}") warm_kb=$(median "${warms[@]}") load_kb=$(median "${loads[@]}")
        echo "  $n entries: RssAnon after start ${start_kb} kB, after one request ${warm_kb} kB, after the load ${load_kb} kB (in flight at most ${in_flight_kb} kB)"
        if [[ $n != 57 ]]; then
            check "CPU/request $n / 57 entries" "$(median "${cpu_ratios[@]}")" "<=" 1.1
        fi
        check "RssAnon load / (1.1 start + in flight), $n" \
            "$(python3 -c "print($load_kb / (1.1 * $start_kb + $in_flight_kb))")" "<=" 1.0
    done
    cycle=$work/cycle.lua
fi

if [[ $phases == *" log "* ]]; then
    echo "== the access log: pack path with and without access.log, pinned to 2 cores, $rounds rounds"
    log_costs=()
    for ((round = 1; round <= rounds; round++)); do
        start_server pack 0,1
        WRK_CORES=2-5 run_wrk "pack, log r$round"
        with_log=$result_cpu_us
        stop_server
        start_server pack 0,1 "$work/www" nolog
        WRK_CORES=2-5 run_wrk "pack, no log r$round"
        stop_server
        log_costs+=("$(python3 -c "print(100 * ($with_log - $result_cpu_us) / $with_log)")")
    done
    echo "  per round: ${log_costs[*]} %"
    check "access log / pack path CPU, %" "$(median "${log_costs[@]}")" "<=" 3
    # The same share from a profile of one run, which a busy machine disturbs far less than
    # the difference of two runs: the server's samples whose stack holds log_access (the
    # line's formatting and its write), of all the server's samples.
    if command -v perf >/dev/null; then
        start_server pack 0,1
        WRK_CORES=2-5 run_wrk "pack, profiled" &
        wrk_job=$!
        sleep 1
        perf record -q -e cpu-clock -F 999 --call-graph dwarf,16384 -p "$server_pid" \
            -o "$work/perf.data" -- sleep 3 >/dev/null 2>&1
        wait "$wrk_job"
        stop_server
        share=$(perf script -i "$work/perf.data" 2>/dev/null | python3 -c "
import sys
samples = sys.stdin.read().split('\n\n')
stacks = [s for s in samples if s.strip()]
logged = sum(1 for s in stacks if ' log_access' in s)
print(100 * logged / max(len(stacks), 1))")
        check "access log / pack path CPU (profile), %" "$share" "<=" 3
    fi
fi

if [[ $phases == *" gzip "* ]]; then
    echo "== a program of one's own: identity and gzip against the demo exchange and disk, pinned to 2 cores, $rounds rounds"
    sed 's/{\["Connection"\] = "close"}/{["Connection"] = "close", ["Accept-Encoding"] = "gzip"}/' \
        "$work/cycle.lua" >"$work/cycle_gzip.lua"
    grep -q 'Accept-Encoding' "$work/cycle_gzip.lua" || { echo "no gzip cycle" >&2; exit 1; }
    declare -A gz
    for ((round = 1; round <= rounds; round++)); do
        for variant in disk pack own own-gzip; do
            mode=${variant%-gzip}
            cycle=$work/cycle.lua
            [[ $variant == own-gzip ]] && cycle=$work/cycle_gzip.lua
            start_server "$mode" 0,1
            WRK_CORES=2-5 run_wrk "$variant r$round"
            gz[$variant,$round]=$result_cpu_us
            gz[$variant,p99,$round]=$result_p99_ms
            stop_server
        done
    done
    cycle=$work/cycle.lua
    for pair in "own disk" "own-gzip disk" "own pack" "own-gzip pack" "own-gzip own"; do
        read -r a b <<<"$pair"
        values=()
        for ((round = 1; round <= rounds; round++)); do
            values+=("$(ratio "${gz[$a,$round]}" "${gz[$b,$round]}")")
        done
        echo "  CPU/request $a / $b: median $(median "${values[@]}") (rounds: ${values[*]})"
    done
    values=()
    for ((round = 1; round <= rounds; round++)); do
        values+=("$(ratio "${gz[own-gzip,p99,$round]}" "${gz[disk,p99,$round]}")")
    done
    check "p99 own-gzip / disk" "$(median "${values[@]}")" "<=" 0.5
fi
