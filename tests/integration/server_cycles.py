#!/usr/bin/env python3
"""Rings of references made by an HTTP server's handlers are reclaimed while the server runs.

Each request runs a handler that builds and drops a few thousand maps holding themselves, on a
connection thread of its own, while one earlier request's handler computes for ever. The
server's peak resident memory after many requests must stay close to its peak after a few; a
server that never collects while it serves (or waits for the busy handler to finish) grows by
hundreds of kilobytes per request. Under a sanitizer build (ASAN_OPTIONS or TSAN_OPTIONS set) the runs
are short and only the answers are checked: the point there is that collecting beside
connection threads touches no freed memory and races with nothing.
Usage: server_cycles.py MORVITH
"""
import http.client
import os
import socket
import subprocess
import sys
import tempfile
import time

# Handlers reach the server as package functions.
HANDLERS = """package handlers

func Ring(req, res) {
    for i := 0; i < RINGS; i++ {
        m := {"n": i}
        m["self"] = m
    }
    res.write("ok")
}

func Spin(req, res) {
    n := 0
    for i := 0; i >= 0; i++ {
        n = i
    }
    res.write("never")
}
"""

SCRIPT = """package main

import "fmt"
import "http"
import "./handlers" as h

func main() {
    srv, _ := http.NewServer("127.0.0.1:PORT")
    http.HandleFunc(srv, "/ring", h.Ring)
    http.HandleFunc(srv, "/spin", h.Spin)
    w, _ := fmt.Stderr()
    fmt.Fprintln(w, "ready")
    fmt.Println(http.ListenAndServe(srv))
}
"""

# Allowed growth of the peak from the first checkpoint to the last. Without collection the
# long run leaks well over 100 MB.
SLACK_KB = 24 * 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def wait_ready(proc, err_path):
    for _ in range(200):
        if proc.poll() is not None:
            return False
        with open(err_path) as f:
            if "ready" in f.read():
                return True
        time.sleep(0.05)
    return False


def request(port, keep=None):
    """One GET /ring, on `keep` (a kept-alive connection) or on a connection of its own."""
    conn = keep or http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", "/ring")
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        if keep is None:
            conn.close()


def run(binary, engine, work, rings, checkpoints):
    port = free_port()
    os.makedirs(os.path.join(work, "handlers"), exist_ok=True)
    with open(os.path.join(work, "handlers", "handlers.mrv"), "w") as f:
        f.write(HANDLERS.replace("RINGS", str(rings)))
    path = os.path.join(work, "server_%s.mrv" % engine)
    with open(path, "w") as f:
        f.write(SCRIPT.replace("PORT", str(port)))
    err_path = os.path.join(work, "server_%s.err" % engine)
    args = [binary] + (["--ast"] if engine == "ast" else []) + [path]
    with open(err_path, "w") as err:
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err,
                                stdin=subprocess.DEVNULL)
    failures = 0
    peaks = []
    spinning = None
    try:
        if not wait_ready(proc, err_path):
            print("%s: the server did not start" % engine)
            return 1
        # A handler that never returns, left running on its connection. ("ready" is printed
        # just before the server listens: the first connection may come too early, and on a
        # loaded machine --ast may take seconds to get from the print to the listen.)
        deadline = time.monotonic() + 60
        while True:
            try:
                spinning = socket.create_connection(("127.0.0.1", port), timeout=30)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise
                time.sleep(0.05)
        spinning.sendall(b"GET /spin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        kept = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        done = 0
        for target in checkpoints:
            while done < target:
                # Alternate fresh connections (a thread each) with one kept-alive connection.
                status, body = request(port, kept if done % 2 else None)
                if status != 200 or body != b"ok":
                    print("%s: request %d answered %d %r" % (engine, done, status, body[:200]))
                    return failures + 1
                done += 1
            peaks.append(peak_kb(proc.pid))
        kept.close()
    finally:
        if spinning:
            spinning.close()
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    print("%-3s peak RSS %s KB after %s requests"
          % (engine, ", ".join(str(p) for p in peaks), ", ".join(str(c) for c in checkpoints)))
    return failures, peaks


def main():
    binary = sys.argv[1]
    sanitized = "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ
    rings, checkpoints = (500, (20, 60)) if sanitized else (3000, (40, 400))
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for engine in ("vm", "ast"):
            result = run(binary, engine, work, rings, checkpoints)
            if isinstance(result, int):
                failures += result
                continue
            bad, peaks = result
            failures += bad
            if not sanitized and peaks[-1] - peaks[0] > SLACK_KB:
                print("  grows by %d KB: the rings are not reclaimed" % (peaks[-1] - peaks[0]))
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
