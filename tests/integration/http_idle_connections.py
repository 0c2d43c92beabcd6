#!/usr/bin/env python3
"""Idle connections cost a script's HTTP server no thread: with 10,000 connections open that
send nothing (or half a request head), ordinary requests are still answered, the server keeps a
handful of threads and stays under 100 MB resident; connections that never complete a head are
closed after the read time-out (30 s). With a descriptor limit of 256 the server stops accepting
at its connection cap, says so once on standard error, and serves again when connections close.

The driver raises its own soft descriptor limit for the 10,000 connections (the server inherits
it). A machine whose hard limit is lower runs the test with fewer connections and says so.
Under a sanitizer build the counts are smaller and memory is not checked.
Usage: http_idle_connections.py MORVITH
"""
import errno
import http.client
import os
import resource
import select
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from script_server import ScriptServer, exchange, sanitized, status_lines, verdict  # noqa: E402

HANDLERS = """package handlers

func Hello(req, res) {
    res.write("hello")
}
"""
ROUTES = """    http.HandleFunc(srv, "/", h.Hello)
"""
WANTED = 10000
BATCH = 500
MAX_THREADS = 40
MAX_RSS_KB = 100 * 1024


def raise_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < wanted:
        wanted = hard
    if soft == resource.RLIM_INFINITY or soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    return wanted


def open_idle(port, count, partial=False):
    """Opens `count` connections, a few hundred at a time (non-blocking connects, each batch
    completed before the next: a flood of connects overflows the kernel's queue of half-open
    connections, and the dropped ones come back only after retransmission back-off); every
    other one sends half a request head when partial."""
    conns = []
    failed = 0
    deadline = time.monotonic() + 60
    while len(conns) < count and time.monotonic() < deadline:
        batch = []
        for _ in range(min(BATCH, count - len(conns))):
            s = socket.socket()
            s.setblocking(False)
            err = s.connect_ex(("127.0.0.1", port))
            if err not in (0, errno.EINPROGRESS):
                print("could open only %d connections: %s" % (len(conns), os.strerror(err)))
                s.close()
                return conns
            batch.append(s)
        poller = select.poll()
        pending = {s.fileno(): s for s in batch}
        for fd in pending:
            poller.register(fd, select.POLLOUT)
        while pending and time.monotonic() < deadline:
            for fd, _ in poller.poll(1000):
                poller.unregister(fd)
                del pending[fd]
        failed += len(pending)
        conns.extend(batch)
    for i, s in enumerate(conns):
        s.setblocking(True)
        if partial and i % 2:
            try:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")  # a head that never ends
            except OSError:
                pass
    if failed:
        print("%d of %d connections did not complete" % (failed, count))
    return conns


def ask(port, n):
    """n requests on fresh connections; returns the failures and the slowest answer in ms."""
    bad = 0
    slowest = 0.0
    for _ in range(n):
        start = time.monotonic()
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
            c.request("GET", "/")
            r = c.getresponse()
            if r.status != 200 or r.read() != b"hello":
                bad += 1
            c.close()
        except OSError as e:
            print("  request failed: %s" % e)
            bad += 1
        slowest = max(slowest, (time.monotonic() - start) * 1000)
    return bad, slowest


def wait_accepted(srv, count):
    """Until the server holds `count` more descriptors than before, at most 20 s."""
    fd_dir = "/proc/%d/fd" % srv.proc.pid
    for _ in range(200):
        held = len(os.listdir(fd_dir))
        if held >= count:
            return True
        time.sleep(0.1)
    print("the server holds %d descriptors, wanted %d" % (held, count))
    return False


def idle_run(binary, engine, work, count, check_timeout):
    failures = 0
    with ScriptServer(binary, engine, work, HANDLERS, ROUTES) as srv:
        base_fds = len(os.listdir("/proc/%d/fd" % srv.proc.pid))
        conns = open_idle(srv.port, count, partial=True)
        # (The descriptors counted before may include the start-up probe's connection.)
        if not wait_accepted(srv, base_fds + len(conns) - 5):
            print("FAIL %s: the server did not accept %d connections" % (engine, len(conns)))
            failures += 1
        bad, slowest = ask(srv.port, 50)
        threads, rss = srv.threads(), srv.rss_kb()
        print("%s: %d idle connections: %d threads, %d KB resident, slowest of 50 requests "
              "%.0f ms" % (engine, len(conns), threads, rss, slowest))
        if bad:
            print("FAIL %s: %d of 50 requests failed beside the idle connections" % (engine, bad))
            failures += 1
        if threads > MAX_THREADS:
            print("FAIL %s: %d threads for idle connections" % (engine, threads))
            failures += 1
        if rss > MAX_RSS_KB and not sanitized():
            print("FAIL %s: %d KB resident" % (engine, rss))
            failures += 1
        if check_timeout:
            # Nothing completed a head: after the read time-out every one is closed.
            time.sleep(31)
            still = 0
            for s in conns:
                s.settimeout(5)
                try:
                    if s.recv(1) != b"":
                        still += 1
                except socket.timeout:
                    still += 1
                except OSError:
                    pass
            if still:
                print("FAIL %s: %d connections without a request still open after 31 s"
                      % (engine, still))
                failures += 1
        for s in conns:
            s.close()
    return failures


def cap_run(binary, engine, work):
    """A descriptor limit of 256: the cap is reached, logged, and lifted when connections go."""
    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    failures = 0
    with ScriptServer(binary, engine, work, HANDLERS, ROUTES, preexec=low_limit) as srv:
        conns = open_idle(srv.port, 400)
        time.sleep(1)
        log = srv.stderr()
        want = "connections open, the most the descriptor limit of 256 allows"
        if log.count(want) != 1:
            print("FAIL %s: at the cap, standard error reads %r" % (engine, log[-300:]))
            failures += 1
        for s in conns:
            s.close()
        time.sleep(0.5)
        bad, _ = ask(srv.port, 5)
        if bad or srv.proc.poll() is not None:
            print("FAIL %s: no answers after the connections at the cap closed" % engine)
            failures += 1
        data, _ = exchange(srv.port, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        if status_lines(data) != [200]:
            print("FAIL %s: %r" % (engine, data[:200]))
            failures += 1
    return failures


def main():
    binary = sys.argv[1]
    wanted = WANTED // 10 if sanitized() else WANTED
    # The server keeps a tenth of its descriptors for other files; the driver needs one each.
    limit = raise_limit(wanted * 12 // 10 + 200)
    count = min(wanted, (limit - 200) * 10 // 12)
    if count < wanted:
        print("NOTE: the hard descriptor limit is %d; testing with %d idle connections instead "
              "of %d" % (limit, count, wanted))
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for engine in ("vm", "ast"):
            failures += idle_run(binary, engine, work, count, check_timeout=engine == "vm")
            failures += cap_run(binary, engine, work)
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
