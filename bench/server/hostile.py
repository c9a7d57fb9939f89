#!/usr/bin/env python3
"""Peers that do not play along, against bench_server with a program's worker count and
timeouts (CivetWeb's defaults: 50 workers, a 30 s request timeout) on a site of index.html
and an 8 MiB large.bin, served as the demo programs serve (pack: every connection closed)
and as a program of one's own does (own: kept-alive connections, a 5 s idle timeout).
A probe client fetches / on a new connection and times its answer, while:

  slow readers      1, 5, 49 or 50 clients fetch large.bin and read nothing (receive
                    buffer 4 KiB); p99 of 100 probes, or the wait of one with 50
  idle kept-alive   49, 50 or 100 clients fetch / once on a kept-alive connection and
                    then send nothing (at once, or 50 one after another's answer); the
                    probe's wait, and when the server closed them
  kept asking       50 kept-alive clients asking for / every 4 s (within the 5 s idle
                    timeout), for 20 s, each opening a new connection after an answer
                    that says Connection: close; the probe's wait, and how many answers
                    said so
  slow heads        49 or 50 clients sending a request head one byte every 250 ms; the
                    probe's wait, and when the server closed them
  trickles          one byte every 250 ms on a new connection's head, on the head of the
                    second request of a kept-alive connection, and in a POST body on a new
                    connection and as the second request of a kept-alive one; when the
                    server closed each
  declared terabyte a POST declaring 1 TB as a kept-alive connection's second request:
                    its answer, and when the connection closed
  pipelined         GET / and HEAD / then GET / sent at once: the answers that come back

Usage: bench/server/hostile.py BENCH_SERVER [MODE...]   (modes: own pack; default both)
Run it in a network namespace of its own (unshare -n, lo up). Prints one line per case.
"""
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

INDEX = b"<html><body>hostile peers welcome</body></html>\n"


class Server:
    def __init__(self, binary, mode, site, logs):
        self.process = subprocess.Popen([binary, mode, site, logs], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        self.port = int(re.match(r"port (\d+)", line).group(1))

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=120)


def connect(port, rcvbuf=None, timeout=60):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def read_answer(s):
    """One answer with a Content-Length; its head and body."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the head")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    match = re.search(rb"content-length: *(\d+)", head, re.I)
    length = int(match.group(1)) if match else 0
    if not head.startswith(b"HTTP/1.1 304"):
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                raise ConnectionError("closed in the body")
            body += chunk
    return head, body


def read_to_close(s, until_quiet=False):
    """Everything the peer sends until it closes s; until_quiet: or until s's timeout
    passes without a byte."""
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            if until_quiet:
                return data
            raise
        if not chunk:
            return data
        data += chunk


def probe(port, timeout=60):
    """Seconds until / is answered on a new connection (Connection: close), and whether
    the answer was the page; (inf, False) when it was not answered within timeout."""
    start = time.monotonic()
    try:
        s = connect(port, timeout=timeout)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = read_to_close(s)
        s.close()
        return time.monotonic() - start, data.endswith(b"\r\n\r\n" + INDEX)
    except OSError:
        return float("inf"), False


def probed(t, ok):
    """A probe's outcome as the result lines say it."""
    return f"probe answered after {fmt(t)}" + ("" if ok else " (not the page)")


def probe_while(port, peers, settle, timeout):
    """Starts a thread for each of peers, probes after settle s, waits for the peers;
    the probe's (seconds, whether the page)."""
    threads = [threading.Thread(target=peer) for peer in peers]
    for th in threads:
        th.start()
    time.sleep(settle)
    t, ok = probe(port, timeout=timeout)
    for th in threads:
        th.join()
    return t, ok


def wait_closed(s, limit):
    """Seconds until the peer closes s (reading and dropping what comes), or inf."""
    start = time.monotonic()
    s.settimeout(0.25)
    while time.monotonic() - start < limit:
        try:
            if not s.recv(65536):
                return time.monotonic() - start
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic() - start
    return float("inf")


def fmt(seconds):
    return "not within the limit" if seconds == float("inf") else f"{seconds:.2f} s"


def slow_readers(port, count):
    peers = []
    for _ in range(count):
        s = connect(port, rcvbuf=4096)
        s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        s.recv(64)  # its answer is under way
        peers.append(s)
    if count < 50:
        times = []
        wrong = 0
        for _ in range(100):
            t, ok = probe(port, timeout=30)
            times.append(t)
            wrong += not ok
        times.sort()
        result = f"probe p99 {times[98] * 1000:.1f} ms, median {statistics.median(times) * 1000:.1f} ms" + (
            f", {wrong} wrong answers" if wrong else "")
    else:
        result = probed(*probe(port, timeout=60))
    for s in peers:
        s.close()
    return result


def idle_kept_alive(port, count, one_by_one=False):
    """count peers ask once on a kept-alive connection, then send nothing; one_by_one:
    each connects once the one before has its answer, so none waits for a worker."""
    lifetimes = []  # seconds from each peer's answer to the server's close
    lock = threading.Lock()
    turn = threading.Semaphore(1 if one_by_one else count)
    def peer():
        try:
            with turn:
                s = connect(port)
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                read_answer(s)
            closed = wait_closed(s, 20)
            s.close()
        except OSError:
            closed = None
        with lock:
            lifetimes.append(closed)
    t, ok = probe_while(port, [peer] * count, 0.3 + (0.01 * count if one_by_one else 0), 30)
    answered = [c for c in lifetimes if c is not None]
    finite = [c for c in answered if c != float("inf")]
    return (probed(t, ok) + f"; {len(answered)} of {count} peers answered, {len(finite)} closed by the server"
            + (f" {fmt(min(finite))} to {fmt(max(finite))} after their answer" if finite else ""))


def kept_asking(port, count=50, period=4.0, duration=20.0):
    """count kept-alive peers ask every period s; a peer whose answer says Connection:
    close opens a new connection for its next request, as a browser does."""
    stop = threading.Event()
    closes = []
    lock = threading.Lock()
    def peer():
        told = 0
        try:
            s = connect(port, timeout=30)
            while not stop.is_set():
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                head, _ = read_answer(s)
                if re.search(rb"^connection: *close", head, re.I | re.M):
                    told += 1
                    s.close()
                    s = connect(port, timeout=30)
                stop.wait(period)
            s.close()
        except OSError:
            pass
        with lock:
            closes.append(told)
    threads = [threading.Thread(target=peer) for _ in range(count)]
    for th in threads:
        th.start()
    time.sleep(1.0)
    result = {}
    def timed_probe():
        result["t"] = probe(port, timeout=duration + 30)
    pt = threading.Thread(target=timed_probe)
    start = time.monotonic()
    pt.start()
    pt.join(timeout=duration)
    held = time.monotonic() - start
    stop.set()
    pt.join()
    for th in threads:
        th.join()
    t, ok = result["t"]
    told = f"; {sum(closes)} peer answers said Connection: close"
    if t >= duration - 0.1:
        return (f"probe not answered while they asked ({held:.1f} s); answered {fmt(t)} after"
                f" it began, once they stopped" + told)
    return probed(t, ok) + told


def trickle_until_closed(port, prefix, byte=b"a", limit=60.0, first=None):
    s = connect(port, timeout=5)
    if first is not None:  # a first request answered on this connection
        s.sendall(first)
        read_answer(s)
    start = time.monotonic()
    s.sendall(prefix)
    s.settimeout(0.25)
    while time.monotonic() - start < limit:
        try:
            data = s.recv(65536)
            if not data:
                return time.monotonic() - start
            continue
        except socket.timeout:
            pass
        except OSError:
            return time.monotonic() - start
        try:
            s.sendall(byte)
        except OSError:
            return time.monotonic() - start
    return float("inf")


def slow_heads(port, count):
    closes = []
    lock = threading.Lock()
    def peer():
        c = trickle_until_closed(port, b"GET / HTTP/1.1\r\nX-Slow: ", limit=45)
        with lock:
            closes.append(c)
    t, ok = probe_while(port, [peer] * count, 0.5, 60)
    finite = [c for c in closes if c != float("inf")]
    return (probed(t, ok) + f"; closed {len(finite)} of {count}, after {fmt(min(finite) if finite else float('inf'))}"
            f" to {fmt(max(finite) if finite else float('inf'))}")


def trickles(port):
    get = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    cases = {
        "head, new connection": dict(prefix=b"GET / HTTP/1.1\r\nX-Slow: "),
        "head, 2nd request kept alive": dict(prefix=b"GET / HTTP/1.1\r\nX-Slow: ", first=get),
        "one byte, then nothing, 2nd request kept alive": dict(prefix=b"G", byte=b"", first=get),
        "POST body, new connection": dict(
            prefix=b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\na=",
            byte=b"b"),
        "POST body, 2nd request kept alive": dict(
            prefix=b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\na=",
            byte=b"b", first=get),
    }
    results = {}
    def run(name, kwargs):
        try:
            results[name] = fmt(trickle_until_closed(port, limit=45, **kwargs))
        except OSError as e:
            results[name] = f"closed at once ({e})"
    threads = [threading.Thread(target=run, args=item) for item in cases.items()]
    for th in threads:
        th.start()
    time.sleep(0.5)
    times = sorted(probe(port, timeout=30)[0] for _ in range(20))
    for th in threads:
        th.join()
    return "; ".join(f"{name}: closed after {results[name]}" for name in cases) + (
        f"; probe p99 meanwhile {times[-1] * 1000:.1f} ms")


def declared_terabyte(port):
    """A POST declaring a terabyte as the second request of a kept-alive connection, its
    body sent without pause: the answer, and whether and when the connection closed."""
    s = connect(port, timeout=5)
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    read_answer(s)
    s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000000\r\n\r\n")
    s.setblocking(False)
    junk = b"x" * 65536
    sent = 0
    data = b""
    start = time.monotonic()
    closed = None
    while time.monotonic() - start < 10 and closed is None:
        try:
            chunk = s.recv(65536)
            if not chunk:
                closed = time.monotonic() - start
            data += chunk
            continue
        except BlockingIOError:
            pass
        except OSError:
            closed = time.monotonic() - start
            break
        try:
            sent += s.send(junk)
        except BlockingIOError:
            time.sleep(0.005)
        except OSError:
            closed = time.monotonic() - start
    s.close()
    status = data.split(b"\r\n", 1)[0].decode(errors="replace") or "no answer"
    return (f"{status}; closed after {fmt(closed if closed is not None else float('inf'))},"
            f" {sent / 1048576:.1f} MiB of body sent by then")


def pipelined(port):
    out = []
    for name, request in (("GET + GET", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 2),
                          ("HEAD + GET", b"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                         b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")):
        s = connect(port, timeout=3)
        s.sendall(request)
        data = read_to_close(s, until_quiet=True)
        s.close()
        answers = data.count(b"HTTP/1.1 ")
        bodies = data.count(INDEX)
        out.append(f"{name}: {answers} answers, {bodies} page bodies, {len(data)} bytes")
    return "; ".join(out)


def main():
    binary = sys.argv[1]
    modes = sys.argv[2:] or ["own", "pack"]
    with tempfile.TemporaryDirectory() as work:
        site = os.path.join(work, "www")
        os.makedirs(site)
        open(os.path.join(site, "index.html"), "wb").write(INDEX)
        open(os.path.join(site, "large.bin"), "wb").write(os.urandom(8 << 20))
        for mode in modes:
            print(f"== {mode}")
            # (name, case, its arguments after the port)
            cases = ([(f"slow readers {n}", slow_readers, (n,)) for n in (1, 5, 49, 50)]
                     + [(f"idle kept-alive {n}", idle_kept_alive, (n,)) for n in (49, 50, 100)]
                     + [("idle kept-alive 50 one by one", idle_kept_alive, (50, True)),
                        ("kept asking 50", kept_asking, ())]
                     + [(f"slow heads {n}", slow_heads, (n,)) for n in (49, 50)]
                     + [("trickles", trickles, ()),
                        ("declared terabyte", declared_terabyte, ()),
                        ("pipelined", pipelined, ())])
            selected = os.environ.get("HOSTILE_CASES")
            for name, case, arguments in cases:
                if selected and not any(name.startswith(c) for c in selected.split(",")):
                    continue
                logs = os.path.join(work, f"logs_{mode}_{name.replace(' ', '_')}")
                os.makedirs(logs)
                server = Server(binary, mode, site, logs)
                try:
                    print(f"  {name:<22} {case(server.port, *arguments)}", flush=True)
                finally:
                    server.stop()


if __name__ == "__main__":
    main()
