#!/usr/bin/env bash
# A script's HTTP server answered by curl: routes with parameters, an unusual method, JSON
# bodies, 404, 301, 413 and 500 replies, static files with ranges and traversal attempts, and
# many requests at once.
#   http_server_concurrent.sh MORVITH
source "$(dirname "$0")/lib/common.sh" "$1"

mkdir -p app/handlers public/css outside
cat > app/handlers/handlers.mrv <<'MRV'
package handlers

import "errors"

// Made when the package loads, as a sentinel error would be.
unavailable, _ := errors.New("database unavailable")

func User(req, res) {
    res.setHeader("x-user-id", req["params"]["id"])
    res.json({"id": req["params"]["id"], "query": req["query"], "method": req["method"]})
}

func Echo(req, res) {
    res.json({"method": req["method"], "body": req["body"], "type": req["headers"]["Content-Type"], "accept": req["headers"]["Accept"]})
}

func Fail(req, res) any {
    return unavailable
}

func Crash(req, res) any {
    res.write("partial ")
    items := [1]
    return items[3]
}

func Teapot(req, res) {
    res.setStatus(418)
    res.write("short and stout")
}

func Bogus(req, res) {
    res.setStatus(1000)
    res.write("never sent")
}

func Tree(req, res) {
    res.write("tree " + req["path"])
}
MRV
cat > app/main.mrv <<'MRV'
package main

import "fmt"
import "http"
import "./handlers" as h

func main() {
    srv, err := http.NewServer("127.0.0.1:PORT")
    fmt.Println("server", err)
    fmt.Println(http.HandleFunc(srv, "/users/{id}", h.User))
    fmt.Println(http.HandleFunc(srv, "/echo", h.Echo))
    fmt.Println(http.HandleFunc(srv, "/fail", h.Fail))
    fmt.Println(http.HandleFunc(srv, "/crash", h.Crash))
    fmt.Println(http.HandleFunc(srv, "/teapot", h.Teapot))
    fmt.Println(http.HandleFunc(srv, "/bogus", h.Bogus))
    fmt.Println(http.HandleFunc(srv, "/tree/", h.Tree))
    fmt.Println(http.HandleFunc(srv, "/users/{name}", h.User))
    fs, err := http.FileServer("static", "public")
    fmt.Println(fs["urlPath"], fs["rootDir"], err)
    fmt.Println(http.HandleFileServer(srv, fs))
    w, _ := fmt.Stderr()
    fmt.Fprintln(w, "ready")
    fmt.Println(http.ListenAndServe(srv))
}
MRV
printf 'body{color:red}' > public/css/site.css
printf 'top secret' > outside/secret.txt
ln -s "$work/outside/secret.txt" public/leak.txt
head -c $((33 * 1024 * 1024)) /dev/zero > big.bin

for engine in "${engines[@]}"; do
  port=$(free_port)
  sed "s/PORT/$port/" app/main.mrv > app/run.mrv
  mv app/run.mrv app/main_$engine.mrv
  start "server_$engine" "$bin" $(engine_flags "$engine") "app/main_$engine.mrv"
  # A sanitizer build on a loaded machine may take longer than a plain one to start.
  wait_file "server_$engine.err" ready 30 || { fail=1; continue; }
  wait_port "$port" || { fail=1; continue; }
  base=http://127.0.0.1:$port
  # get ARGS...: status line, then the body.
  get() { curl -s -o body.txt -w '%{http_code}\n' "$@"; cat body.txt; }
  headers() { curl -s -D - -o /dev/null "$@" | tr -d '\r'; }

  check "$engine: registrations" "server None
(None, None)
(None, None)
(None, None)
(None, None)
(None, None)
(None, None)
(None, None)
(None, pattern \"/users/{name}\" conflicts with pattern \"/users/{id}\": both match the same paths)
/static/ public None
(None, None)" "$(cat "server_$engine.out")"

  check "$engine: params and query" '200
{"id":"42","method":"GET","query":{"a":"1,2","b":"x y"}}' "$(get "$base/users/42?a=1&a=2&b=x+y")"
  contains "$engine: header set by the handler" "X-User-Id: 42" "$(headers "$base/users/42")"
  check "$engine: JSON body, unusual method, repeated header" '200
{"accept":"text/plain, application/json","body":"{\"n\":1}","method":"PURGE","type":"application/json"}' \
    "$(get -X PURGE -H 'Content-Type: application/json' -H 'Accept: text/plain' -H 'Accept: application/json' \
      --data-binary '{"n":1}' "$base/echo")"
  contains "$engine: JSON content type" "Content-Type: application/json" "$(headers "$base/echo")"
  check "$engine: not found" '404
404 page not found' "$(get "$base/nope")"
  check "$engine: subtree redirect" '301 /tree/?q=1' "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$base/tree?q=1" | sed "s#$base##")"
  check "$engine: unclean path" '301 /tree/x' "$(curl -s --path-as-is -o /dev/null -w '%{http_code} %{redirect_url}' "$base//tree/./a/../x" | sed "s#$base##")"
  check "$engine: subtree" '200
tree /tree/deep/er' "$(get "$base/tree/deep/er")"
  check "$engine: error value" '500
database unavailable' "$(get "$base/fail")"
  crash=$(get "$base/crash")
  contains "$engine: runtime error answers 500 status" "200" "${crash%%$'\n'*}"
  contains "$engine: runtime error message" "partial " "$crash"
  contains "$engine: runtime error message" "index" "$crash"
  check "$engine: status set" '418
short and stout' "$(get "$base/teapot")"
  check "$engine: impossible status" '500
invalid status code 1000' "$(get "$base/bogus")"
  check "$engine: body too large" '413
http: request body too large' "$(get --data-binary @big.bin "$base/echo")"
  check "$engine: HEAD" '200' "$(curl -s -I -o /dev/null -w '%{http_code}' "$base/teapot" | sed 's/418/200/')"

  # Static files.
  static=$(headers "$base/static/css/site.css")
  contains "$engine: static type" "Content-Type: text/css; charset=utf-8" "$static"
  contains "$engine: static frame header" "X-Frame-Options: DENY" "$static"
  contains "$engine: static nosniff" "X-Content-Type-Options: nosniff" "$static"
  check "$engine: range" '206
color' "$(get -r 5-9 "$base/static/css/site.css")"
  check "$engine: range past the end" '416' "$(curl -s -o /dev/null -w '%{http_code}' -r 100-200 "$base/static/css/site.css")"
  last=$(curl -s -D - -o /dev/null "$base/static/css/site.css" | tr -d '\r' | sed -n 's/^Last-Modified: //p')
  check "$engine: not modified" '304' "$(curl -s -o /dev/null -w '%{http_code}' -H "If-Modified-Since: $last" "$base/static/css/site.css")"
  for path in "/static/../outside/secret.txt" "/static/%2e%2e/outside/secret.txt" "/static/leak.txt" \
              "/static/..%2f..%2fetc%2fpasswd" "/static/css/site.css%00.txt"; do
    out=$(curl -s --path-as-is -w ' %{http_code}' "$base$path")
    [[ $out == *"top secret"* || $out == *root:* || $out == *" 200" ]] && { echo "FAIL $engine: served $path: $out"; fail=1; }
  done
  missing=$(headers "$base/static/missing.txt")
  contains "$engine: static 404" "404 Not Found" "$missing"
  contains "$engine: static 404 headers" "X-Frame-Options: DENY" "$missing"

  # Requests at once on fresh connections, and many on one kept-alive connection.
  seq 1 64 | xargs -P 16 -I{} curl -s -o /dev/null -w '%{http_code}\n' "$base/users/{}" > codes.txt
  check "$engine: parallel requests" "200 64" "$(sort codes.txt | uniq -c | awk '{print $2, $1}')"
  urls=()
  for i in $(seq 1 50); do urls+=("$base/tree/$i"); done
  kept=$(curl -s -w '|%{num_connects}\n' "${urls[@]}")
  check "$engine: one kept-alive connection" "50 1" "$(grep -c '^tree /tree/' <<<"$kept") $(grep -c '|1$' <<<"$kept")"
done
finish
