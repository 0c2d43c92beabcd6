#!/usr/bin/env python3
"""A script's HTTP server against a hostile peer on raw sockets: requests whose framing is
ambiguous (smuggling), missing or repeated Host, heads, header lines and trailers over the
limit, bad chunk sizes, control bytes in header values a handler sets, and static-file range
requests of very many pieces. Both engines.

A refused request gets exactly one answer and the connection closes; the bytes of its body (a
request of their own, GET /smuggled) are never answered.
Usage: http_strict_framing.py MORVITH
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from script_server import ScriptServer, exchange, status_lines, verdict  # noqa: E402

HANDLERS = """package handlers

import "encoding"

func Echo(req, res) {
    res.write(req["method"] + " " + req["path"] + " body=" + req["body"])
}

// Sets a header from the hex bytes of the query's v.
func Header(req, res) {
    v, _ := encoding.HexDecode(req["query"]["v"])
    res.setHeader("X-Echo", v)
    res.write("ok")
}
"""

ROUTES = """    http.HandleFunc(srv, "/", h.Echo)
    http.HandleFunc(srv, "/header", h.Header)
    fs, _ := http.FileServer("static", "STATIC")
    http.HandleFileServer(srv, fs)
"""

SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
BIG = b"a" * (2 << 20)


def post(fields, body):
    return b"POST /p HTTP/1.1\r\nHost: x\r\n" + b"".join(f + b"\r\n" for f in fields) + b"\r\n" + body


# (name, request, expected status, text the answer must hold[, size of the pieces it is sent
# in]); a case with status 200 must be
# served as framed; any other status must be the only answer, and the connection must close.
CASES = [
    # Request smuggling: the body must never be read as a request.
    ("TE chunked, identity", post([b"Transfer-Encoding: chunked, identity"], SMUGGLED), 400,
     b"Transfer-Encoding does not end in chunked"),
    ("TE chunked, identity with a length",
     post([b"Transfer-Encoding: chunked, identity", b"Content-Length: %d" % len(SMUGGLED)],
          SMUGGLED), 400, b""),
    ("TE xchunked", post([b"Transfer-Encoding: xchunked"], SMUGGLED), 400, b""),
    ("TE chunked then identity on two lines",
     post([b"Transfer-Encoding: chunked", b"Transfer-Encoding: identity"], SMUGGLED), 400, b""),
    ("TE and Content-Length", post([b"Transfer-Encoding: chunked", b"Content-Length: 5"],
                                   b"0\r\n\r\n" + SMUGGLED), 400, b""),
    ("chunked twice", post([b"Transfer-Encoding: chunked, chunked"], b"0\r\n\r\n" + SMUGGLED),
     400, b""),
    ("another coding before chunked", post([b"Transfer-Encoding: gzip, chunked"],
                                           b"0\r\n\r\n" + SMUGGLED), 501, b""),
    ("TE in HTTP/1.0", b"POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
     SMUGGLED, 400, b""),
    ("differing lengths", post([b"Content-Length: 3", b"Content-Length: 40"], b"abc" + SMUGGLED),
     400, b""),
    ("signed length", post([b"Content-Length: +3"], b"abc" + SMUGGLED), 400, b""),
    ("hex length", post([b"Content-Length: 0x3"], b"abc" + SMUGGLED), 400, b""),
    ("bad chunk size", post([b"Transfer-Encoding: chunked"], b"zz\r\nabc\r\n0\r\n\r\n" + SMUGGLED),
     400, b"invalid chunked body"),
    ("negative chunk size", post([b"Transfer-Encoding: chunked"], b"-3\r\nabc\r\n0\r\n\r\n"),
     400, b""),
    ("chunk size overflow",
     post([b"Transfer-Encoding: chunked"], b"1" + b"0" * 20 + b"\r\nabc\r\n0\r\n\r\n"), 400, b""),
    # Host.
    ("no Host", b"GET / HTTP/1.1\r\n\r\n", 400, b"missing required Host header"),
    ("two Host fields", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
     b"too many Host headers"),
    # Heads and trailers over the limit, malformed heads.
    ("header line over the limit", b"GET / HTTP/1.1\r\nHost: a\r\nX: " + BIG + b"\r\n\r\n", 431,
     b"431 Request Header Fields Too Large"),
    ("header line of 100 KB", b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"a" * 100000 + b"\r\n\r\n",
     431, b""),
    ("head over the limit", b"GET / HTTP/1.1\r\nHost: a\r\n" + b"X-A: b\r\n" * 200000 + b"\r\n",
     431, b""),
    # The limit holds for the head as a whole, also when it arrives in pieces that each end one
    # byte into a field line (the parser takes the lines before that one and keeps no count).
    ("head over the limit in pieces",
     b"GET / HTTP/1.1\r\nHost: aaaaaaa\r\n" + b"X-A: b\r\n" * 200000 + b"\r\n", 431, b"", 8192),
    ("trailer line of 100 KB",
     post([b"Transfer-Encoding: chunked"], b"3\r\nabc\r\n0\r\nX: " + b"a" * 100000 + b"\r\n\r\n"),
     400, b""),
    ("trailer over the limit",
     post([b"Transfer-Encoding: chunked"], b"3\r\nabc\r\n0\r\nX: " + BIG + b"\r\n\r\n"), 400, b""),
    ("malformed request line", b"GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400, b""),
    # Served as framed.
    ("chunked body", post([b"Transfer-Encoding: chunked"], b"3\r\nabc\r\n2;x=1\r\nde\r\n0\r\n\r\n"),
     200, b"POST /p body=abcde"),
    ("HTTP/1.0 without Host", b"GET /old HTTP/1.0\r\n\r\n", 200, b"GET /old body="),
    ("repeated equal lengths", post([b"Content-Length: 3", b"Content-Length: 3"], b"abc"), 200,
     b"body=abc"),
]


def check_cases(port, engine):
    failures = 0
    for name, raw, want, text, *piece in CASES:
        data, closed = exchange(port, raw, wait=5.0 if want != 200 else 2.0,
                                piece=piece[0] if piece else None)
        codes = status_lines(data)
        bad = []
        if not codes or codes[0] != want:
            bad.append("answered %s, want %d" % (codes, want))
        if want != 200 and (len(codes) != 1 or not closed):
            bad.append("%d answers, connection %s" % (len(codes), "closed" if closed else "open"))
        if b"smuggled" in data:
            bad.append("the body was served as a request")
        if text not in data:
            bad.append("no %r in the answer" % text)
        if bad:
            print("FAIL %s: %s: %s\n  %r" % (engine, name, "; ".join(bad), data[:300]))
            failures += 1
    # Two requests on one connection are both answered (the refusals above are not a general
    # refusal to keep connections alive).
    data, _ = exchange(port, b"GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n"
                       b"Connection: close\r\n\r\n")
    if status_lines(data) != [200, 200] or b"GET /b" not in data:
        print("FAIL %s: two requests on one connection: %r" % (engine, data[:300]))
        failures += 1
    return failures


def field(data, name):
    head = data.partition(b"\r\n\r\n")[0]
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.lower() == name.lower():
            return v[1:] if v.startswith(b" ") else v
    return None


def check_header_values(port, engine):
    # NUL, SOH, CR, LF, ESC and DEL become blanks; the tab stays.
    data, _ = exchange(port, b"GET /header?v=61000162010d0a631b64097f65 HTTP/1.1\r\nHost: x\r\n"
                       b"Connection: close\r\n\r\n")
    got = field(data, b"X-Echo")
    if got != b"a  b   c d\t e" or status_lines(data) != [200]:
        print("FAIL %s: header value with control bytes went out as %r\n  %r"
              % (engine, got, data[:300]))
        return 1
    return 0


def check_ranges(port, engine, size):
    failures = 0
    for count, want in ((100, 206), (101, 200), (4764, 200)):
        ranges = ",".join("%d-%d" % (2 * i, 2 * i) for i in range(count)).encode()
        data, _ = exchange(port, b"GET /static/f.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=" +
                           ranges + b"\r\nConnection: close\r\n\r\n")
        codes = status_lines(data)
        length = field(data, b"Content-Length")
        if codes != [want] or (want == 200 and length != str(size).encode()):
            print("FAIL %s: %d ranges answered %s with length %s, want %d"
                  % (engine, count, codes, length, want))
            failures += 1
    return failures


def main():
    binary = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        static = os.path.join(work, "public")
        os.mkdir(static)
        size = 10000
        with open(os.path.join(static, "f.bin"), "wb") as f:
            f.write(os.urandom(size))
        for engine in ("vm", "ast"):
            routes = ROUTES.replace("STATIC", static)
            with ScriptServer(binary, engine, work, HANDLERS, routes) as srv:
                failures += check_cases(srv.port, engine)
                failures += check_header_values(srv.port, engine)
                failures += check_ranges(srv.port, engine, size)
                if srv.proc.poll() is not None:
                    print("FAIL %s: the server ended: %s" % (engine, srv.stderr()))
                    failures += 1
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
