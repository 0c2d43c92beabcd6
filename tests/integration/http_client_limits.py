#!/usr/bin/env python3
"""The http client against a hostile server: a gzip bomb (a small answer that unpacks to 512
MiB) and an endless plain body. Both calls must fail with a clear message once the body passes
64 MiB, stop the transfer at once, and keep the script's peak memory near that limit (1,775
MiB before the limit, 83 MiB with it); a compressed answer under the limit still arrives
whole. Both engines.

The memory bound follows from the limit, not from a measured peak: the same engine first runs
a script that only fetches the small answer (its peak is the program's own memory), and the
hostile script may use at most the body limit plus half of it more. A client that kept
decoding would pass 512 MiB over the program's own; one that stops at the limit holds 64 MiB.
Usage: http_client_limits.py MORVITH
"""
import os
import sys
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import peak_rss  # noqa: E402
from script_server import sanitized, verdict  # noqa: E402

MIB = 1 << 20


def gzip_of_zeros(size):
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = b"\0" * MIB
    out = [c.compress(chunk) for _ in range(size // MIB)]
    out.append(c.flush())
    return b"".join(out)


BOMB = gzip_of_zeros(512 * MIB)
SMALL = gzip_of_zeros(MIB)
sent = {}  # path -> bytes the server managed to send


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path in ("/bomb", "/small"):
            body = BOMB if self.path == "/bomb" else SMALL
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        # /endless: plain bytes until the client goes away (at most 1 GiB).
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        chunk = b"x" * (64 * 1024)
        total = 0
        try:
            while total < 1024 * MIB:
                self.wfile.write(chunk)
                total += len(chunk)
        except OSError:
            pass
        sent[self.path] = total
        self.close_connection = True


LIMIT = 64 * MIB

BASELINE = """package main

import "fmt"
import "http"

func main() {
    res, err := http.Get("BASE/small")
    fmt.Println(len(res["body"]), err)
}
"""

SCRIPT = """package main

import "fmt"
import "http"

func main() {
    _, err := http.Get("BASE/bomb")
    fmt.Println(err)
    req, _ := http.NewRequest("GET", "BASE/endless", "")
    _, err = http.Do(req)
    fmt.Println(err)
    res, err := http.Get("BASE/small")
    fmt.Println(len(res["body"]), err)
}
"""


def main():
    binary = sys.argv[1]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.handle_error = lambda *args: None  # a client that stops reading is the point
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "client.mrv")
        with open(path, "w") as f:
            f.write(SCRIPT.replace("BASE", base))
        baseline_path = os.path.join(work, "baseline.mrv")
        with open(baseline_path, "w") as f:
            f.write(BASELINE.replace("BASE", base))
        for engine in ("vm", "ast"):
            engine_args = [binary] + (["--ast"] if engine == "ast" else [])
            status, out, err, own = peak_rss.run(engine_args + [baseline_path], timeout=100)
            if status != 0 or out.decode() != "%d None\n" % MIB or err:
                print("FAIL %s baseline: status %d\n%s%s" % (engine, status, out.decode(), err))
                failures += 1
            sent.clear()
            args = engine_args + [path]
            start = time.monotonic()
            status, out, err, peak = peak_rss.run(args, timeout=100)
            took = time.monotonic() - start
            want = ('HTTP GET failed: Get "%s/bomb": response body larger than the limit of '
                    '64 MiB\nHTTP request failed: Get "%s/endless": response body larger than '
                    'the limit of 64 MiB\n'
                    '%d None\n' % (base, base, MIB))
            if status != 0 or out.decode() != want or err:
                print("FAIL %s: status %d\n%s%s" % (engine, status, out.decode(), err))
                failures += 1
            # The program's own memory and the body up to the limit, with half the limit to
            # spare for the transfer's buffers and the allocator (a sanitizer's shadow memory
            # does not count).
            if peak > own + LIMIT + LIMIT // 2 and not sanitized():
                print("FAIL %s: peak resident memory %d MiB, %d MiB over the program's own "
                      "(limit %d MiB)" % (engine, peak // MIB, (peak - own) // MIB,
                                          (LIMIT + LIMIT // 2) // MIB))
                failures += 1
            for _ in range(50):
                if "/endless" in sent:
                    break
                time.sleep(0.1)
            if sent.get("/endless", 1 << 40) > 100 * MIB:
                print("FAIL %s: the server sent %s bytes of the endless body before the client "
                      "stopped" % (engine, sent.get("/endless")))
                failures += 1
            print("%s: %.1f s, peak %d MiB (program alone %d MiB), endless body stopped after "
                  "%.1f MiB" % (engine, took, peak // MIB, own // MIB,
                                sent.get("/endless", 0) / MIB))
    server.shutdown()
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
