#!/usr/bin/env python3
"""Request bodies share one budget of 256 MiB in a script's HTTP server. Nine uploads of 32 MiB
announce themselves at once: eight fit, the ninth is answered 503 with Retry-After before any of
its body is sent, and so is a small upload while the eight are held; a request without a body
is still served. Two of the eight then send their bodies and arrive whole, the other six close
unsent; the budget is free again afterwards (a small upload is served), and the server's
resident memory goes back near its idle level. Both engines.

Only two bodies are sent because a whole request must arrive within the server's read time-out
(30 s, fixed): during full-suite runs on a loaded machine, and under a sanitizer, eight bodies
of 32 MiB did not always arrive in time and were cut off, as they should be. Which uploads fit
is decided from their heads alone, so the six that close unsent test the budget all the same.
Usage: http_body_budget.py MORVITH
"""
import os
import select
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from script_server import ScriptServer, exchange, sanitized, status_lines, verdict  # noqa: E402

HANDLERS = """package handlers

import "fmt"

func Size(req, res) {
    res.write(fmt.Sprintf("%d", len(req["body"])))
}
"""
ROUTES = """    http.HandleFunc(srv, "/", h.Size)
"""
MIB = 1 << 20
SIZE = 32 * MIB
HEAD = b"POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"


def read_answer(s, timeout):
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            d = s.recv(65536)
            if not d:
                break
            data += d
        head, _, body = data.partition(b"\r\n\r\n")
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                want = int(line.split(b":")[1])
                while len(body) < want:
                    d = s.recv(65536)
                    if not d:
                        break
                    body += d
        return head, body
    except OSError:
        return data, b""


def run(binary, engine, work):
    failures = 0

    def fail(message):
        nonlocal failures
        print("FAIL %s: %s" % (engine, message))
        failures += 1

    with ScriptServer(binary, engine, work, HANDLERS, ROUTES) as srv:
        # Warm up (threads, libraries), then take the idle level.
        for _ in range(3):
            exchange(srv.port, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        time.sleep(0.5)
        idle = srv.rss_kb()

        uploads = [socket.create_connection(("127.0.0.1", srv.port)) for _ in range(9)]
        for s in uploads:
            s.sendall(HEAD % SIZE)
        # Exactly one of them is refused, without a byte of its body sent.
        deadline = time.monotonic() + 15
        refused = []
        while not refused and time.monotonic() < deadline:
            ready, _, _ = select.select(uploads, [], [], 0.5)
            refused = ready
        if len(refused) != 1:
            fail("%d of nine announced uploads answered before sending" % len(refused))
            return failures
        head, body = read_answer(refused[0], 10)
        if not head.startswith(b"HTTP/1.1 503 ") or b"\r\nRetry-After: 5" not in head:
            fail("the upload over the budget got %r" % head[:300])
        if not body.startswith(b"503 Service Unavailable"):
            fail("the refusal says %r" % body[:200])
        refused[0].close()
        uploads.remove(refused[0])

        data, _ = exchange(srv.port, HEAD % 10 + b"0123456789")
        if status_lines(data) != [503]:
            fail("a small upload while the budget is full got %r" % data[:200])
        data, _ = exchange(srv.port, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        if status_lines(data) != [200]:
            fail("a request without a body while the budget is full got %r" % data[:200])

        # Two send their bodies at once and are served whole; six leave without theirs.
        for s in uploads[2:]:
            s.close()
        uploads = uploads[:2]
        answers = [(b"", b"")] * len(uploads)
        body = b"x" * SIZE

        def send(i, s):
            try:
                s.sendall(body)
            except OSError as e:
                answers[i] = (str(e).encode(), b"")
                return
            answers[i] = read_answer(s, 60)

        senders = [threading.Thread(target=send, args=(i, s)) for i, s in enumerate(uploads)]
        for t in senders:
            t.start()
        for t in senders:
            t.join()
        for head, body in answers:
            if not head.startswith(b"HTTP/1.1 200 ") or body != str(SIZE).encode():
                fail("an upload within the budget got %r %r" % (head[:100], body[:100]))
        for s in uploads:
            s.close()
        # Each share is given back once its answer is written or its peer has gone, which a
        # client may see a moment before the server has done it.
        small = (b"POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
                 b"0123456789")
        deadline = time.monotonic() + 10
        while True:
            data, _ = exchange(srv.port, small)
            if status_lines(data) == [200] and data.endswith(b"\r\n\r\n10"):
                break
            if time.monotonic() > deadline:
                fail("the budget is not free after the uploads: a small upload got %r"
                     % data[:200])
                break
            time.sleep(0.1)
        peak = srv.rss_kb("VmHWM")
        time.sleep(1)
        after = srv.rss_kb()
        print("%s: resident %d KB idle, peak %d KB, %d KB after the uploads"
              % (engine, idle, peak, after))
        if not sanitized():
            # The program and the two bodies that came, each at most in the server's buffer,
            # the script's string and one more copy: the six that left cost nothing.
            if peak > idle + 2 * 3 * SIZE // 1024:
                fail("peak resident memory %d KB (idle %d KB)" % (peak, idle))
            if after > idle + 48 * 1024:
                fail("memory stays high after the uploads: %d KB (idle %d KB)" % (after, idle))
    return failures


def main():
    binary = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for engine in ("vm", "ast"):
            failures += run(binary, engine, work)
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
