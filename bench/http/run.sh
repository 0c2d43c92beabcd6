#!/usr/bin/env bash
# Load test of a Morvith HTTP server against its Node.js twin on loopback with wrk: a
# hello-world route and a JSON echo. Prints requests per second, latency percentiles, failed
# requests and the server's resident memory before and after (at least 100,000 requests per
# server). A developer tool, not a test.
#   bench/http/run.sh [MORVITH_BINARY]      (DURATION=10s CONNECTIONS=64 THREADS=4)
set -euo pipefail
dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$dir/../.." && pwd)
bin=$(realpath "${1:-$root/build/morvith}")
duration=${DURATION:-10s}
conns=${CONNECTIONS:-64}
threads=${THREADS:-4}
for tool in wrk:wrk node:nodejs; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "run.sh: installing ${tool#*:}" >&2
    sudo=""
    [[ $(id -u) == 0 ]] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${tool#*:}" >/dev/null
  fi
done
python=$(python3 -c 'import sys; print(sys.executable)')
scratch=$(mktemp -d)
pid=""
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; rm -rf "$scratch"' EXIT

free_port() { "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for ((i = 0; i < 100; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run.sh: nothing listens on port $1" >&2
  return 1
}
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# load NAME URL [wrk args...]: one wrk run, printed as a table row.
load() {
  local name=$1 url=$2
  shift 2
  local out
  out=$(wrk -t"$threads" -c"$conns" -d"$duration" --latency "$@" "$url")
  local rps p50 p90 p99 total errors non2xx
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p90=$(awk '$1 == "90%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  total=$(awk '/requests in/ { print $1 }' <<<"$out")
  errors=$(awk '/Socket errors:/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' <<<"$out")
  non2xx=$(awk '/Non-2xx/ { print $NF }' <<<"$out")
  printf '%-22s %10s %9s %9s %9s %10s %7s\n' "$name" "$rps" "$p50" "$p90" "$p99" "$total" \
    "$((${errors:-0} + ${non2xx:-0}))"
}

# bench NAME COMMAND...: starts the server, loads both routes, reports memory, stops it.
bench() {
  local name=$1 port
  shift
  port=$(free_port)
  "$@" "$port" >"$scratch/$name.log" 2>&1 &
  pid=$!
  wait_port "$port"
  wrk -t2 -c16 -d2s "http://127.0.0.1:$port/" >/dev/null  # warm-up
  local before after
  before=$(rss_kb $pid)
  load "$name hello" "http://127.0.0.1:$port/"
  load "$name json-echo" "http://127.0.0.1:$port/echo" -s "$dir/post.lua"
  after=$(rss_kb $pid)
  echo "$name resident memory: ${before} kB after warm-up, ${after} kB after the runs"
  kill $pid
  wait $pid 2>/dev/null || true
  pid=""
}

morvith_server() {
  mkdir -p "$scratch/app"
  cp -r "$dir/server/handlers" "$scratch/app/"
  sed "s/PORT/$1/" "$dir/server/main.mrv" >"$scratch/app/main.mrv"
  exec "$bin" "$scratch/app/main.mrv"
}
export -f morvith_server
export dir scratch bin

echo "wrk: $threads threads, $conns connections, $duration per run; node $(node --version)"
printf '%-22s %10s %9s %9s %9s %10s %7s\n' server requests/s p50 p90 p99 requests failed
bench morvith bash -c 'morvith_server "$0"'
bench node node "$dir/server.js"
