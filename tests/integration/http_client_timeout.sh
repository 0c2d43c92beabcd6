#!/usr/bin/env bash
# The 30-second limit of Do, Put and Delete: an answer that stalls after its first bytes gives
# the response with the part that arrived. Without the limit the call would wait for the rest
# for ever. (Takes half a minute.)
#   http_client_timeout.sh MORVITH
peer=$(cd "$(dirname "$0")" && pwd)/lib/peer.py
source "$(dirname "$0")/lib/common.sh" "$1"
port=$(free_port)
start peer "$python" "$peer" "$port"
wait_port "$port" || { fail=1; finish; }
cat > stall.mrv <<MRV
package main

import "fmt"
import "http"

func put() any {
    r, err := http.Put("http://127.0.0.1:$port/stall", "text/plain", "x")
    return [r["status"], r["body"], err]
}

func main() {
    t := do put()
    r, err := http.Do({"method": "GET", "url": "http://127.0.0.1:$port/stall"})
    fmt.Println(r["status"], r["body"], err)
    fmt.Println(await(t))
}
MRV
for engine in "${engines[@]}"; do
  check "$engine: partial bodies at the limit" "200 first part None
[200, first part, None]" "$(timeout 90 "$bin" $(engine_flags "$engine") stall.mrv 2>&1)"
done
finish
