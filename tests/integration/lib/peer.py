# A small HTTP(S) peer for the client tests: redirect chains, gzip, repeated headers, an echo of
# what arrived, and an answer that stalls part-way.
#   peer.py PORT [CERT KEY]
import gzip
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        path = self.path
        if path.startswith("/hops/"):
            left = int(path.split("/")[2])
            if left > 0:
                return self.reply(302, b"", [("Location", "/hops/%d" % (left - 1))])
            return self.reply(200, b"arrived")
        if path == "/see-other":
            return self.reply(303, b"", [("Location", "/echo")])
        if path == "/keep-method":
            return self.reply(307, b"", [("Location", "/echo")])
        if path == "/to-ftp":
            return self.reply(302, b"", [("Location", "ftp://127.0.0.1/file")])
        if path == "/gzip":
            if "gzip" in (self.headers.get("Accept-Encoding") or ""):
                data = gzip.compress(b"unpacked text")
                return self.reply(200, data, [("Content-Encoding", "gzip"), ("Content-Type", "text/plain")])
            return self.reply(200, b"not asked for gzip")
        if path == "/twice":
            return self.reply(200, b"", [("X-Multi", "one"), ("X-Multi", "two"), ("x-lower", "v")])
        if path == "/echo":
            seen = [self.command, str(self.headers.get("Content-Type")), str(self.headers.get("X-Trace")),
                    str(self.headers.get("Content-Length")), body.decode()]
            return self.reply(200, "|".join(seen).encode())
        if path == "/teapot":
            return self.reply(418, b"short and stout")
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"first part")
            self.wfile.flush()
            time.sleep(40)
            return
        self.reply(200, b"ok")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = any


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
