#!/usr/bin/env bash
# Server benchmark: one site served several ways in the same run, driven by wrk.
#
#   pack   DispatchRequest over a pack of the site with the demo programs' exchange (the
#          fixed head, every connection closed)
#   own    the same pack as a program made with fernhollow_add_program serves it by
#          default (validators, ranges, kept-alive connections, compressed answers where
#          the tree has them)
#   disk   CivetWeb's own file handling from the same files (the fixed anchor); with
#          kept-alive clients it runs with enable_keep_alive and tcp_nodelay
#   nginx  nginx-light with 2 workers serving the same folder; for clients that accept
#          gzip, a copy of the folder with a pre-compressed .gz beside every file that
#          shrinks, served with gzip_static (what a user could pick)
#   map    a bench-only handler answering from the files decompressed in memory, written
#          and logged as the program writes and logs (the floor on CivetWeb)
#
# Each wrk run: 10 s, 50 connections, cycling over every file; requests per second, p99
# latency and the server's CPU time per request from /proc before and after (all of
# nginx's processes counted).
#
# Phases (BENCH_PHASES picks some; default "exchange slow sizes log"):
#   exchange  servers pinned to 2 cores (taskset -c 0,1), wrk on cores 2-5, every client
#             sending Accept-Encoding: gzip as a browser does; $rounds rounds, the order of
#             the servers turned by one each round; the medians of the per-round ratios:
#               demo exchange, close:          CPU/request pack / disk        <= 0.40
#               own program, close:            CPU/request own / disk         <= 0.25
#                                              CPU/request own / nginx (gzip) <= 1.0
#               own program, kept alive:       CPU/request own / nginx (gzip) <= 1.0
#               p99 / disk's (kept-alive disk for the kept-alive run)         <= 0.5
#             Before the runs every file is fetched once from own and nginx with that
#             header and checked byte for byte (gunzipped where the answer says gzip), and
#             the encoding they answered with is printed: until own sends gzip, its
#             figures are for identity bytes.
#   slow      pinned the same way; one client reading an 8 MiB file at 256 KiB/s while 50
#             others fetch the site, against the same run without it, for pack, own and
#             disk, $rounds rounds: others' req/s with / without            >= 0.9
#   sizes     generated sites of 57, 1,000 and 10,000 entries that hold the same 57 files
#             (bench_pack_tree site DIR N; the others are small pages under bulk/), served
#             by pack and by own, pinned, wrk fetching those 57 files, $rounds interleaved
#             rounds: CPU per request against the 57-entry site             <= 1.1
#             and the server's anonymous memory (RssAnon) after start, after one request
#             and after the load, against the start plus what the requests in flight may
#             hold (50 workers, each holding its entry twice at most: the pack's inflated
#             block and the handle, then the handle and the response; a program of one's
#             own holds less): load / (1.1 start + in flight)                 <= 1.0
#   log       the pack path with and without access.log, pinned, $rounds interleaved
#             rounds; the CPU per request it adds, and its share in a profile (perf):
#             <= 3 % of the pack path's CPU
#   mix       (not by default) pack, disk, nginx and map with every response closing its
#             connection, once free to use every core and once pinned, one run each
#   gzip      (not by default) own without and with Accept-Encoding: gzip against pack
#             and disk, pinned, $rounds interleaved rounds, every request closing its
#             connection; CPU per request as ratios
#
# Usage: bench/server/run.sh [build folder] [site folder]   (defaults: build-bench, www)
# BENCH_DURATION=20s changes the wrk time, BENCH_ROUNDS=5 the rounds (default 3),
# BENCH_PROFILE_SECONDS=7 the log profile's length (default 3; under the wrk time less 1 s).
# BEFORE=/path/to/bench_server (another build's, e.g. the main branch's) adds its pack and
# own to the exchange and sizes rounds and its pack to the log rounds and profile, beside
# this build's, with the ratios this / before.
# Run it in a network namespace of its own:
#   unshare -n bash -c 'ip link set lo up && bench/server/run.sh'
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
site_src=${2:-$root/www}
duration=${BENCH_DURATION:-10s}
phases=" ${BENCH_PHASES:-exchange slow sizes log} "
rounds=${BENCH_ROUNDS:-3}
connections=50

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_server bench_pack_tree >/dev/null
server_bin="$build/bench/server/bench_server"
before_bin=${BEFORE:-}
[[ -z $before_bin || -x $before_bin ]] || { echo "BEFORE=$before_bin is no program" >&2; exit 1; }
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
# nginx's copy for clients that accept gzip: a .gz beside every file it shrinks (gzip -9,
# as the pack's deflate level), which gzip_static sends with Content-Encoding: gzip.
nginx_gzip_static=yes
"$nginx_bin" -V 2>&1 | grep -q -- --with-http_gzip_static_module || nginx_gzip_static=no
cp -r "$work/www" "$work/www_gz"
find "$work/www_gz" -type f ! -name bench_large.bin -print0 | while IFS= read -r -d '' file; do
    gzip -9 -n -k "$file"
    [[ $(stat -c %s "$file.gz") -lt $(stat -c %s "$file") ]] || rm "$file.gz"
done

# make_cycle SITE OUT [keepalive] [gzip]: a wrk script cycling over every file of SITE but
# bench_large.bin and those below bulk/; each request asks to close its connection (or,
# with keepalive, says nothing of it) and, with gzip, accepts gzip.
make_cycle() {
    python3 - "$1" "$2" "${3:-close}" "${4:-}" <<'PY'
import os, sys, urllib.parse
site, out, connection, gzip = sys.argv[1:]
paths = []
for folder, _, names in os.walk(site):
    for name in names:
        rel = os.path.relpath(os.path.join(folder, name), site)
        if rel != "bench_large.bin" and not rel.startswith("bulk" + os.sep):
            paths.append("/" + urllib.parse.quote(rel.replace(os.sep, "/")))
paths.sort()
headers = []
if connection == "close":
    headers.append('["Connection"] = "close"')
if gzip == "gzip":
    headers.append('["Accept-Encoding"] = "gzip, deflate"')
with open(out, "w") as f:
    f.write("local paths = {\n" + "".join('  "%s",\n' % p for p in paths) + "}\n")
    f.write("""
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i], {HEADERS})
end
""".replace("HEADERS", ", ".join(headers)))
PY
}
make_cycle "$work/www" "$work/cycle.lua"
make_cycle "$work/www" "$work/cycle_close_gzip.lua" close gzip
make_cycle "$work/www" "$work/cycle_keepalive_gzip.lua" keepalive gzip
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

# start_server MODE [taskset cores] [site folder] [nolog]: sets server_pid and server_port.
# MODE: pack, own, disk, map, nginx; disk-ka: disk with kept-alive connections and
# tcp_nodelay; nginx-gz: nginx on the pre-compressed copy with gzip_static; pack-before,
# own-before: pack and own of the BEFORE build.
start_server() {
    local mode=$1 cores=${2:-} site=${3:-$work/www} nolog=${4:-}
    local pin=() flags=()
    [[ -n $cores ]] && pin=(taskset -c "$cores")
    mkdir -p "$work/logs_$mode"
    if [[ $mode == nginx || $mode == nginx-gz ]]; then
        local root=$work/www gzip=off
        [[ $mode == nginx-gz ]] && root=$work/www_gz gzip=on
        server_port=$(free_port)
        cat >"$work/nginx.conf" <<EOF
worker_processes 2;
pid $work/logs_$mode/nginx.pid;
error_log $work/logs_$mode/error.log;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    access_log $work/logs_$mode/access.log;
    sendfile on;
    gzip_static $gzip;
    gzip_vary $gzip;
    server {
        listen 127.0.0.1:$server_port;
        root $root;
        add_header Cache-Control no-cache;
    }
}
EOF
        "${pin[@]}" "$nginx_bin" -p "$work/logs_$mode" -c "$work/nginx.conf" -g 'daemon off;' &
        server_pid=$!
        while ! python3 -c "import socket; socket.create_connection(('127.0.0.1', $server_port))" 2>/dev/null; do
            kill -0 "$server_pid" 2>/dev/null || { echo "nginx did not start" >&2; exit 1; }
            sleep 0.05
        done
        return
    fi
    local binary_mode=$mode binary=$server_bin
    [[ -n $nolog ]] && flags+=(nolog)
    [[ $mode == disk-ka ]] && binary_mode=disk flags+=(keepalive)
    [[ $mode == *-before ]] && binary_mode=${mode%-before} binary=$before_bin
    rm -f "$work/fifo" "$work/port"
    mkfifo "$work/fifo"
    "${pin[@]}" "$binary" "$binary_mode" "$site" "$work/logs_$mode" "${flags[@]}" <"$work/fifo" >"$work/port" &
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
print(f'  {\"$1\":<44} {v:6.2f}  (goal $3 {goal:g})  ' + ('met' if ok else 'NOT met'))"
}
two() { printf '%.2f' "$1"; }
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

rss_anon() { awk '/^RssAnon:/ {print $2}' "/proc/$server_pid/status"; }  # kB
median() { python3 -c "import statistics, sys; print(statistics.median(float(v) for v in sys.argv[1:]))" "$@"; }

# check_answers LABEL: every file of the cycle fetched once from the current server over
# one connection with Accept-Encoding: gzip, compared byte for byte with the site's file
# (gunzipped where the answer says gzip); prints the encodings answered with and index.html's
# head, and fails the run on any difference.
check_answers() {
    python3 - "$1" "$server_port" "$work/www" "$work/cycle.lua" <<'PY'
import gzip, http.client, re, sys, urllib.parse
label, port, site, cycle = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
paths = re.findall(r'^  "(.*)",$', open(cycle).read(), re.M)
encodings = {}
wire = plain = 0
wrong = []
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
for path in paths:
    connection.request("GET", path, headers={"Accept-Encoding": "gzip, deflate"})
    response = connection.getresponse()
    body = response.read()
    encoding = response.getheader("Content-Encoding", "identity")
    encodings[encoding] = encodings.get(encoding, 0) + 1
    expected = open(site + urllib.parse.unquote(path), "rb").read()
    wire += len(body)
    plain += len(expected)
    if encoding == "gzip":
        body = gzip.decompress(body)
    if response.status != 200 or body != expected:
        wrong.append(f"{path} ({response.status})")
    if response.getheader("Connection", "").lower() == "close" or response.will_close:
        connection.close()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
connection.request("GET", "/index.html", headers={"Accept-Encoding": "gzip, deflate"})
response = connection.getresponse()
response.read()
names = ("Content-Encoding", "Vary", "ETag", "Cache-Control", "Connection")
head = "; ".join(f"{n}: {response.getheader(n)}" for n in names if response.getheader(n))
print(f"  {label}: {len(paths)} files, answered as "
      + ", ".join(f"{n} {c}" for n, c in sorted(encodings.items()))
      + f"; {wire} bytes on the wire for {plain}; index.html: {head or 'no such headers'}")
if wrong:
    print(f"  {label}: {len(wrong)} answers differ from the files: {' '.join(wrong[:5])}")
    sys.exit(1)
PY
}

if [[ $phases == *" exchange "* ]]; then
    echo "== the exchanges: servers pinned to 2 cores (taskset -c 0,1), wrk on cores 2-5, Accept-Encoding: gzip, $rounds rounds"
    [[ $nginx_gzip_static == yes ]] ||
        echo "  nginx has no gzip_static module (nginx -V): its gzip runs send the files as they are"
    for mode in own nginx-gz; do
        start_server "$mode" 0,1
        check_answers "$mode"
        stop_server
    done
    # label mode cycle
    variants=(
        "pack-close pack close_gzip"
        "disk-close disk close_gzip"
        "map-close map close_gzip"
        "nginx-close nginx close_gzip"
        "own-close own close_gzip"
        "nginx-gz-close nginx-gz close_gzip"
        "own-keepalive own keepalive_gzip"
        "nginx-gz-keepalive nginx-gz keepalive_gzip"
        "disk-keepalive disk-ka keepalive_gzip"
    )
    if [[ -n $before_bin ]]; then
        variants+=(
            "pack-before-close pack-before close_gzip"
            "own-before-close own-before close_gzip"
            "own-before-keepalive own-before keepalive_gzip"
        )
    fi
    labels=()
    for variant in "${variants[@]}"; do labels+=("${variant%% *}"); done
    declare -A ex_cpu ex_p99 ex_rps
    for ((round = 1; round <= rounds; round++)); do
        for ((i = 0; i < ${#variants[@]}; i++)); do
            read -r label mode kind <<<"${variants[(i + round - 1) % ${#variants[@]}]}"
            cycle=$work/cycle_$kind.lua
            start_server "$mode" 0,1
            WRK_CORES=2-5 run_wrk "$label r$round"
            ex_cpu[$label,$round]=$result_cpu_us
            ex_p99[$label,$round]=$result_p99_ms
            ex_rps[$label,$round]=$result_rps
            stop_server
        done
    done
    cycle=$work/cycle.lua
    # per_round_ratio TABLE A B: the median over the rounds of TABLE[A] / TABLE[B].
    per_round_ratio() {
        local -n table=$1
        local values=() r
        for ((r = 1; r <= rounds; r++)); do
            values+=("$(ratio "${table[$2,$r]}" "${table[$3,$r]}")")
        done
        median "${values[@]}"
    }
    for label in "${labels[@]}"; do
        cpus=() p99s=() rpss=()
        for ((r = 1; r <= rounds; r++)); do
            cpus+=("${ex_cpu[$label,$r]}") p99s+=("${ex_p99[$label,$r]}") rpss+=("${ex_rps[$label,$r]}")
        done
        printf '  %-20s median %7.0f req/s  p99 %7.2f ms  CPU %6.1f us/request\n' "$label" \
            "$(median "${rpss[@]}")" "$(median "${p99s[@]}")" "$(median "${cpus[@]}")"
    done
    echo "  demo exchange, close"
    check "CPU/request pack / disk" "$(per_round_ratio ex_cpu pack-close disk-close)" "<=" 0.40
    check "p99 pack / disk" "$(per_round_ratio ex_p99 pack-close disk-close)" "<=" 0.5
    echo "    (CPU/request pack / nginx $(two "$(per_round_ratio ex_cpu pack-close nginx-close)")," \
        "pack / map $(two "$(per_round_ratio ex_cpu pack-close map-close)"))"
    echo "  own program, close, gzip accepted"
    check "CPU/request own / disk" "$(per_round_ratio ex_cpu own-close disk-close)" "<=" 0.25
    check "CPU/request own / nginx gzip_static" "$(per_round_ratio ex_cpu own-close nginx-gz-close)" "<=" 1.0
    check "p99 own / disk" "$(per_round_ratio ex_p99 own-close disk-close)" "<=" 0.5
    echo "  own program, kept alive, gzip accepted"
    check "CPU/request own / nginx gzip_static" "$(per_round_ratio ex_cpu own-keepalive nginx-gz-keepalive)" "<=" 1.0
    check "p99 own / disk (kept alive)" "$(per_round_ratio ex_p99 own-keepalive disk-keepalive)" "<=" 0.5
    echo "    (CPU/request own kept alive / own close $(two "$(per_round_ratio ex_cpu own-keepalive own-close)")," \
        "own / disk, both kept alive $(two "$(per_round_ratio ex_cpu own-keepalive disk-keepalive)"))"
    if [[ -n $before_bin ]]; then
        echo "  this build / the BEFORE build ($before_bin), same rounds"
        for pair in "pack-close pack-before-close" "own-close own-before-close" \
            "own-keepalive own-before-keepalive"; do
            read -r a b <<<"$pair"
            echo "    $a: CPU/request $(two "$(per_round_ratio ex_cpu "$a" "$b")")," \
                "p99 $(two "$(per_round_ratio ex_p99 "$a" "$b")")," \
                "req/s $(two "$(per_round_ratio ex_rps "$a" "$b")")"
        done
    fi
fi

# A client that reads the 8 MiB file at about 256 KiB/s through a small receive window,
# started before wrk and still reading when wrk ends.
slow_client() {
    local pin=()
    [[ -n ${WRK_CORES:-} ]] && pin=(taskset -c "$WRK_CORES")
    "${pin[@]}" python3 - "$server_port" "$work/slow_started" <<'PY' &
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
    echo "== one slow client reading bench_large.bin (8 MiB at 256 KiB/s) while 50 others fetch, pinned to 2 cores, $rounds rounds"
    # label mode cycle
    slow_variants=(
        "pack pack close_gzip"
        "own-close own close_gzip"
        "own-keepalive own keepalive_gzip"
        "disk disk close_gzip"
    )
    declare -A slow_ratio
    for ((round = 1; round <= rounds; round++)); do
        for variant in "${slow_variants[@]}"; do
            read -r label mode kind <<<"$variant"
            cycle=$work/cycle_$kind.lua
            start_server "$mode" 0,1
            # Alone first in odd rounds, with the slow client first in even ones.
            for order in 1 2; do
                if (( (order + round) % 2 == 0 )); then
                    WRK_CORES=2-5 run_wrk "$label alone r$round"
                    alone=$result_rps
                else
                    rm -f "$work/slow_started"
                    WRK_CORES=2-5 slow_client
                    WRK_CORES=2-5 run_wrk "$label + slow client r$round"
                    with_slow=$result_rps
                    kill "$slow_pid" 2>/dev/null || true
                    wait "$slow_pid" 2>/dev/null || true
                fi
            done
            stop_server
            slow_ratio[$label,$round]=$(ratio "$with_slow" "$alone")
        done
    done
    cycle=$work/cycle.lua
    for variant in "${slow_variants[@]}"; do
        read -r label _ _ <<<"$variant"
        values=()
        for ((r = 1; r <= rounds; r++)); do values+=("${slow_ratio[$label,$r]}"); done
        if [[ $label == disk ]]; then
            echo "  disk: req/s with / without $(two "$(median "${values[@]}")")"
        else
            check "req/s with / without slow, $label" "$(median "${values[@]}")" ">=" 0.9
        fi
    done
fi

if [[ $phases == *" sizes "* ]]; then
    sizes=(57 1000 10000)
    size_modes=(pack own)
    [[ -n $before_bin ]] && size_modes+=(pack-before own-before)
    echo "== the site's size: ${sizes[*]} entries with the same 57 files, ${size_modes[*]} pinned to 2 cores, $rounds rounds"
    for n in "${sizes[@]}"; do
        "$build/bench/pack/bench_pack_tree" site "$work/sites/$n/www" "$n"
    done
    make_cycle "$work/sites/57/www" "$work/cycle_sizes.lua"
    cycle=$work/cycle_sizes.lua
    largest=$(find "$work/sites/57/www" -type f -printf '%s\n' | sort -n | tail -1)
    in_flight_kb=$((50 * 2 * largest / 1024))
    declare -A size_cpu size_start size_warm size_load
    for ((round = 1; round <= rounds; round++)); do
        for mode in "${size_modes[@]}"; do
            for n in "${sizes[@]}"; do
                start_server "$mode" 0,1 "$work/sites/$n/www"
                size_start[$mode,$n,$round]=$(rss_anon)
                curl -s -o /dev/null "http://127.0.0.1:$server_port/page0.html"
                size_warm[$mode,$n,$round]=$(rss_anon)
                WRK_CORES=2-5 run_wrk "$mode $n entries r$round"
                size_cpu[$mode,$n,$round]=$result_cpu_us
                size_load[$mode,$n,$round]=$(rss_anon)
                stop_server
            done
        done
    done
    for mode in "${size_modes[@]}"; do
        for n in "${sizes[@]}"; do
            cpu_ratios=() starts=() warms=() loads=()
            for ((round = 1; round <= rounds; round++)); do
                cpu_ratios+=("$(ratio "${size_cpu[$mode,$n,$round]}" "${size_cpu[$mode,57,$round]}")")
                starts+=("${size_start[$mode,$n,$round]}") warms+=("${size_warm[$mode,$n,$round]}")
                loads+=("${size_load[$mode,$n,$round]}")
            done
            start_kb=$(median "${starts[@]}") warm_kb=$(median "${warms[@]}") load_kb=$(median "${loads[@]}")
            echo "  $mode, $n entries: RssAnon after start ${start_kb} kB, after one request ${warm_kb} kB, after the load ${load_kb} kB (in flight at most ${in_flight_kb} kB)"
            if [[ $n != 57 ]]; then
                check "CPU/request $n / 57 entries, $mode" "$(median "${cpu_ratios[@]}")" "<=" 1.1
            fi
            check "RssAnon load / (1.1 start + in flight)" \
                "$(python3 -c "print($load_kb / (1.1 * $start_kb + $in_flight_kb))")" "<=" 1.0
        done
    done
    if [[ -n $before_bin ]]; then
        echo "  this build / the BEFORE build, same rounds (medians of the per-round ratios)"
        for mode in pack own; do
            for n in "${sizes[@]}"; do
                cpu_ratios=() load_ratios=()
                for ((round = 1; round <= rounds; round++)); do
                    cpu_ratios+=("$(ratio "${size_cpu[$mode,$n,$round]}" "${size_cpu[$mode-before,$n,$round]}")")
                    load_ratios+=("$(ratio "${size_load[$mode,$n,$round]}" "${size_load[$mode-before,$n,$round]}")")
                done
                echo "    $mode, $n entries: CPU/request $(two "$(median "${cpu_ratios[@]}")"), RssAnon after the load $(two "$(median "${load_ratios[@]}")")"
            done
        done
    fi
    cycle=$work/cycle.lua
fi

if [[ $phases == *" log "* ]]; then
    log_modes=(pack)
    [[ -n $before_bin ]] && log_modes+=(pack-before)
    echo "== the access log: ${log_modes[*]} with and without access.log, pinned to 2 cores, $rounds rounds"
    declare -A log_cost
    for ((round = 1; round <= rounds; round++)); do
        for mode in "${log_modes[@]}"; do
            start_server "$mode" 0,1
            WRK_CORES=2-5 run_wrk "$mode, log r$round"
            with_log=$result_cpu_us
            stop_server
            start_server "$mode" 0,1 "$work/www" nolog
            WRK_CORES=2-5 run_wrk "$mode, no log r$round"
            stop_server
            log_cost[$mode,$round]=$(python3 -c "print(100 * ($with_log - $result_cpu_us) / $with_log)")
        done
    done
    for mode in "${log_modes[@]}"; do
        costs=()
        for ((round = 1; round <= rounds; round++)); do costs+=("${log_cost[$mode,$round]}"); done
        echo "  $mode per round: ${costs[*]} %"
        check "access log / $mode path CPU, %" "$(median "${costs[@]}")" "<=" 3
    done
    # The same share from a profile of one run, which a busy machine disturbs far less than
    # the difference of two runs: the server's samples whose stack holds log_access (the
    # line's formatting and its write), of all the server's samples.
    if command -v perf >/dev/null; then
        for mode in "${log_modes[@]}"; do
            start_server "$mode" 0,1
            WRK_CORES=2-5 run_wrk "$mode, profiled" &
            wrk_job=$!
            sleep 1
            perf record -q -e cpu-clock -F 999 --call-graph dwarf,16384 -p "$server_pid" \
                -o "$work/perf.data" -- sleep "${BENCH_PROFILE_SECONDS:-3}" >/dev/null 2>&1
            wait "$wrk_job"
            stop_server
            share=$(perf script -i "$work/perf.data" 2>/dev/null | python3 -c "
import sys
samples = sys.stdin.read().split('\n\n')
stacks = [s for s in samples if s.strip()]
logged = sum(1 for s in stacks if ' log_access' in s)
print(100 * logged / max(len(stacks), 1))")
            check "access log / $mode path CPU (profile), %" "$share" "<=" 3
        done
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
