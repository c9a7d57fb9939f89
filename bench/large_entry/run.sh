#!/usr/bin/env bash
# Large-entry benchmark: one entry of 200 MiB (text-like data, about 2.2:1 in the pack) in a
# pack mapped from its file (file-backed pages, as a linked-in pack's), fetched whole by 4
# clients at once (curl, each reading as fast as it can), in the same run:
#
#   own        a program of one's own, identity bytes (no Accept-Encoding): inflated in
#              bounded pieces and written as they come
#   own-range  the same, each client asking for the last 10 MB (bytes=-10485760)
#   own-gzip   the same with Accept-Encoding: gzip: the stored deflate data as they are
#   fixed      the demo programs' fixed exchange: each answer inflates the whole entry
#              into memory first (today's path for them, kept for their exact exchange)
#
# For each: the server's anonymous memory (RssAnon, sampled every 2 ms from /proc) at
# rest and at its peak during the transfer, the rise, each client's time to its first
# byte (curl's time_starttransfer), its bytes, and whether client 1's bytes equal the
# file (gunzipped for the gzip run). Rounds interleaved; medians over them.
#
# Goals (own): rise < 32 MiB for the 4 clients together, first byte <= 50 ms.
#
# Usage: bench/large_entry/run.sh [build folder]   (default build-bench)
# BENCH_ROUNDS=3 sets the rounds, BENCH_MB=200 the entry's size in MiB.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
rounds=${BENCH_ROUNDS:-3}
megabytes=${BENCH_MB:-200}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_large_entry >/dev/null
server_bin="$build/bench/large_entry/bench_large_entry"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/www"
python3 - "$work/www/large.txt" "$megabytes" <<'PY'
import random, sys
path, size = sys.argv[1], int(sys.argv[2]) << 20
random.seed(19)
words = [("".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))))
         for _ in range(4096)]
with open(path, "w") as f:
    written = 0
    while written < size:
        line = " ".join(random.choices(words, k=12)) + "\n"
        f.write(line)
        written += len(line)
    f.truncate(size)
PY
"$server_bin" make "$work/www/large.txt" "$work/site.pack"

python3 - "$server_bin" "$work" "$rounds" <<'PY'
import os, statistics, subprocess, sys, threading, time, zlib

server_bin, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
original = open(os.path.join(work, "www", "large.txt"), "rb").read()
size = len(original)
tail = 10 << 20

def rss_anon(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    return 0

def run(variant):
    mode = "fixed" if variant == "fixed" else "own"
    server = subprocess.Popen([server_bin, "serve", os.path.join(work, "site.pack"), mode],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    time.sleep(0.3)  # the start settles
    rest = rss_anon(server.pid)
    peak = [rest]
    done = threading.Event()
    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_anon(server.pid))
            time.sleep(0.002)
    sampler = threading.Thread(target=sample)
    sampler.start()
    headers = []
    if variant == "own-gzip":
        headers = ["-H", "Accept-Encoding: gzip"]
    if variant == "own-range":
        headers = ["-H", f"Range: bytes=-{tail}"]
    clients = []
    for i in range(4):
        out = os.path.join(work, f"body{i}")
        clients.append(subprocess.Popen(
            ["curl", "-s", "-o", out, "-w", "%{time_starttransfer} %{size_download} %{http_code}"]
            + headers + [f"http://127.0.0.1:{port}/large.txt"], stdout=subprocess.PIPE, text=True))
    results = [c.communicate()[0].split() for c in clients]
    done.set()
    sampler.join()
    server.stdin.close()
    server.wait()
    body = open(os.path.join(work, "body0"), "rb").read()
    if variant == "own-gzip":
        body = zlib.decompress(body, 16 + zlib.MAX_WBITS)
    expected = original[-tail:] if variant == "own-range" else original
    first = [float(r[0]) for r in results]
    got = [int(r[1]) for r in results]
    return {"rise": peak[0] - rest, "rest": rest, "first": max(first), "bytes": got,
            "codes": [r[2] for r in results], "equal": body == expected}

variants = ["own", "own-range", "own-gzip", "fixed"]
table = {v: [] for v in variants}
for r in range(rounds):
    for v in variants:
        table[v].append(run(v))

mib = 1 << 20
print(f"entry {size / 1e6:.0f} MB ({size >> 20} MiB), 4 clients at once, {rounds} rounds (medians)")
print(f"{'variant':10} {'RssAnon rest':>13} {'rise':>10} {'first byte (slowest)':>21} {'status':>8} {'bytes equal':>12}")
for v in variants:
    rows = table[v]
    rise = statistics.median(x["rise"] for x in rows)
    rest = statistics.median(x["rest"] for x in rows)
    first = statistics.median(x["first"] for x in rows)
    codes = ",".join(sorted(set(c for x in rows for c in x["codes"])))
    equal = all(x["equal"] for x in rows)
    print(f"{v:10} {rest / mib:10.1f} MiB {rise / mib:6.1f} MiB {first * 1000:17.1f} ms {codes:>8} {str(equal):>12}")
own = statistics.median(x["rise"] for x in table["own"])
fixed = statistics.median(x["rise"] for x in table["fixed"])
print(f"rise own / fixed: {own / fixed:.3f}" if fixed else "")
print("goal own: rise < 32 MiB and first byte <= 50 ms")
PY
