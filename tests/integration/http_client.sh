#!/usr/bin/env bash
# The http client against a small python3 server: redirect chains of 10 and 11, redirect
# methods, schemes, gzip, repeated headers, request bodies, HTTPS with the certificate given
# by SSL_CERT_FILE, and proxies from the environment.
#   http_client.sh MORVITH
peer=$(cd "$(dirname "$0")" && pwd)/lib/peer.py
source "$(dirname "$0")/lib/common.sh" "$1"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
port=$(free_port)
tlsport=$(free_port)
start peer "$python" "$peer" "$port"
start tlspeer "$python" "$peer" "$tlsport" cert.pem key.pem
wait_port "$port" && wait_port "$tlsport" || { fail=1; finish; }

cat > client.mrv <<'MRV'
package main

import "fmt"
import "http"

func show(label, r, err) {
    if err != None {
        fmt.Println(label, "error:", err)
        return
    }
    fmt.Println(label, r["status"], "|", r["statusText"], "|", r["body"], "|", r["headers"]["X-Multi"], r["headers"]["Content-Encoding"], r["headers"]["Content-Length"])
}

func main() {
    base := "http://127.0.0.1:PORT"
    r, err := http.Get(base + "/hops/10")
    show("10 hops", r, err)
    r, err = http.Get(base + "/hops/11")
    show("11 hops", r, err)
    r, err = http.Post(base + "/see-other", "text/plain", "dropped")
    show("303", r, err)
    r, err = http.Post(base + "/keep-method", "text/plain", "kept")
    show("307", r, err)
    r, err = http.Get(base + "/to-ftp")
    show("ftp redirect", r, err)
    r, err = http.Get("ftp://127.0.0.1:PORT/")
    show("ftp", r, err)
    r, err = http.Get(base + "/gzip")
    show("gzip", r, err)
    r, err = http.Get(base + "/twice")
    show("twice", r, err)
    fmt.Println(r["headers"]["X-Lower"])
    r, err = http.Get(base + "/teapot")
    show("teapot", r, err)
    r, err = http.Head(base + "/teapot")
    show("head", r, err)
    r, err = http.Post(base + "/echo", "", "")
    show("post empty", r, err)
    r, err = http.Put(base + "/echo", "", "")
    show("put empty", r, err)
    r, err = http.Put(base + "/echo", "application/json", "{}")
    show("put", r, err)
    r, err = http.Delete(base + "/echo")
    show("delete", r, err)
    req, _ := http.NewRequest("PATCH", base + "/echo", "patch body")
    // The answer is the request itself (the interpreter hands library calls a copy of a map).
    req, _ = http.SetHeader(req, "x-trace", "first")
    req, _ = http.SetHeader(req, "X-TRACE", "second")
    fmt.Println(req["headers"])
    r, err = http.Do(req)
    show("do", r, err)
    r, err = http.Do({"method": "GET", "url": base + "/echo", "headers": {"x-trace": "a\r\nInjected: yes"}})
    show("injection", r, err)
    r, err = http.Get("https://localhost:TLSPORT/echo")
    show("https", r, err)
    r, err = http.Get("http://127.0.0.1:1/")
    fmt.Println("refused:", r, err != None)
}
MRV
sed -e "s/TLSPORT/$tlsport/" -e "s/PORT/$port/g" client.mrv > run.mrv
for engine in "${engines[@]}"; do
  # Loopback never goes through the environment's proxy.
  out=$(HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 SSL_CERT_FILE=cert.pem \
    timeout 60 "$bin" $(engine_flags "$engine") run.mrv 2>&1)
  check "$engine: client" "10 hops 200 | 200 OK | arrived | None None 7
11 hops error: HTTP GET failed: Get \"http://127.0.0.1:$port/hops/0\": stopped after 10 redirects
303 200 | 200 OK | GET|None|None|None| | None None 19
307 200 | 200 OK | POST|text/plain|None|4|kept | None None 27
ftp redirect error: HTTP GET failed: Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"
ftp error: HTTP GET failed: Get \"ftp://127.0.0.1:$port/\": unsupported protocol scheme \"ftp\"
gzip 200 | 200 OK | unpacked text | None None None
twice 200 | 200 OK |  | one, two None 0
v
teapot 418 | 418 I'm a Teapot | short and stout | None None 15
head 418 | 418 I'm a Teapot |  | None None 15
post empty 200 | 200 OK | POST||None|0| | None None 13
put empty 200 | 200 OK | PUT|None|None|None| | None None 19
put 200 | 200 OK | PUT|application/json|None|2|{} | None None 30
delete 200 | 200 OK | DELETE|None|None|None| | None None 22
{x-trace: first, X-TRACE: second}
do 200 | 200 OK | PATCH|None|second|10|patch body | None None 31
injection error: HTTP request failed: Get \"http://127.0.0.1:$port/echo\": net/http: invalid header field value for \"x-trace\"
https 200 | 200 OK | GET|None|None|None| | None None 19
refused: None true" "$out"
  # Without the certificate the server is not trusted.
  contains "$engine: untrusted certificate" "HTTP GET failed" \
    "$(printf 'package main\nimport "fmt"\nimport "http"\nfunc main() {\n    fmt.Println(http.Get("https://localhost:%s/"))\n}\n' "$tlsport" > untrusted.mrv
       SSL_CERT_FILE=/dev/null timeout 60 "$bin" $(engine_flags "$engine") untrusted.mrv 2>&1)"
done
finish
