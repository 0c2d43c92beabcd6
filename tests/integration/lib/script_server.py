"""A Morvith HTTP server started by a test, and a raw-socket peer for it.

    with ScriptServer(binary, engine, work, handlers, routes) as srv:
        replies = exchange(srv.port, b"GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n")

`handlers` is the text of a package "handlers"; `routes` the lines of main that register them
on `srv` (the package is imported as h). The server prints "ready" on standard error before it
listens; it is stopped when the block ends.
"""
import os
import socket
import subprocess
import time

import sanitizer

MAIN = """package main

import "fmt"
import "http"
import "./handlers" as h

func main() {
    srv, _ := http.NewServer("127.0.0.1:PORT")
ROUTES
    w, _ := fmt.Stderr()
    fmt.Fprintln(w, "ready")
    fmt.Println(http.ListenAndServe(srv))
}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sanitized():
    return "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ


class ScriptServer:
    def __init__(self, binary, engine, work, handlers, routes, preexec=None, env=None):
        self.port = free_port()
        app = os.path.join(work, "app_" + engine)
        os.makedirs(os.path.join(app, "handlers"), exist_ok=True)
        with open(os.path.join(app, "handlers", "handlers.mrv"), "w") as f:
            f.write(handlers)
        main = os.path.join(app, "main.mrv")
        with open(main, "w") as f:
            f.write(MAIN.replace("PORT", str(self.port)).replace("ROUTES", routes))
        self.err_path = os.path.join(app, "server.err")
        args = [binary] + (["--ast"] if engine == "ast" else []) + [main]
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err,
                                         stdin=subprocess.DEVNULL, preexec_fn=preexec, env=env)

    def __enter__(self):
        for _ in range(400):
            if self.proc.poll() is not None:
                break
            if "ready" in self.stderr():
                # Listening follows the line at once; wait until it accepts.
                for _ in range(200):
                    try:
                        socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                        return self
                    except OSError:
                        time.sleep(0.05)
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the server did not start: " + self.stderr())

    def __exit__(self, *exc):
        self.stop()
        report = sanitizer.first_report(self.stderr())
        if report:
            raise AssertionError("sanitizer report from the server:\n" + report)

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def stop(self):
        # Killed outright: what the server printed is already on disk, and its flush on
        # SIGTERM is not what these tests are about.
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def rss_kb(self, field="VmRSS"):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def threads(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        return 0


def exchange(port, raw, wait=3.0, piece=None):
    """Sends raw bytes on a fresh connection and reads until the server closes it or `wait`
    seconds pass without a byte. Returns (bytes received, whether the server closed).
    With `piece`, the bytes go out in pieces of that size a millisecond apart, so the server
    reads them a few at a time."""
    s = socket.create_connection(("127.0.0.1", port), timeout=wait)
    try:
        try:
            step = piece or len(raw) or 1
            for at in range(0, len(raw), step):
                s.sendall(raw[at:at + step])
                if piece:
                    time.sleep(0.001)
        except OSError:
            pass  # the server may answer and close before all of a large request is sent
        out = b""
        while True:
            try:
                d = s.recv(65536)
            except socket.timeout:
                return out, False
            except ConnectionResetError:
                return out, True
            if not d:
                return out, True
            out += d
    finally:
        s.close()


def status_lines(data):
    """The status codes of the responses in data, in order (bodies are skipped by length)."""
    codes = []
    while data.startswith(b"HTTP/1."):
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            break
        lines = head.split(b"\r\n")
        codes.append(int(lines[0].split()[1]))
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        data = rest[length:]
    return codes


def verdict(failures):
    """The exit status of a test script: 0, or 1 after a closing FAILED line."""
    if failures:
        print("FAILED")
        return 1
    return 0
