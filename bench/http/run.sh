#!/usr/bin/env bash
# Load test of a Morvith HTTP server against its Node.js twin on loopback with wrk: a
# hello-world route and a JSON echo, then the hello route again while 10,000 idle connections
# are open. Prints requests per second, latency percentiles, failed requests, and each server's
# resident memory (after warm-up, after the runs, with the idle connections open). Server and
# wrk run pinned to cores of their own. A developer tool, not a test.
#   bench/http/run.sh [MORVITH_BINARY]
#   DURATION=10s CONNECTIONS=64 THREADS=2 SERVER_CPUS=0-1 WRK_CPUS=2-3 IDLE=10000 REPS=1
set -euo pipefail
dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$dir/../.." && pwd)
bin=$(realpath "${1:-$root/build/morvith}")
duration=${DURATION:-10s}
conns=${CONNECTIONS:-64}
threads=${THREADS:-2}
server_cpus=${SERVER_CPUS:-0-1}
wrk_cpus=${WRK_CPUS:-2-3}
idle=${IDLE:-10000}
reps=${REPS:-1}
for tool in wrk:wrk node:nodejs; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "run.sh: installing ${tool#*:}" >&2
    sudo=""
    [[ $(id -u) == 0 ]] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${tool#*:}" >/dev/null
  fi
done
# The idle connections need a descriptor each, in the server and in the client holding them.
hard=$(ulimit -Hn)
if [[ $hard != unlimited ]] && ((hard < idle * 12 / 10 + 300)); then
  echo "run.sh: the hard descriptor limit is $hard; holding $((hard * 10 / 12 - 300)) idle connections instead of $idle" >&2
  idle=$((hard * 10 / 12 - 300))
fi
ulimit -n "$hard"
python=$(python3 -c 'import sys; print(sys.executable)')
scratch=$(mktemp -d)
pid=""
holder=""
trap '[[ -n $holder ]] && kill $holder 2>/dev/null; [[ -n $pid ]] && kill $pid 2>/dev/null; rm -rf "$scratch"' EXIT

free_port() { "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for ((i = 0; i < 100; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run.sh: nothing listens on port $1" >&2
  return 1
}
status_of() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

# load NAME URL [wrk args...]: one wrk run, printed as a table row.
load() {
  local name=$1 url=$2
  shift 2
  local out
  out=$(taskset -c "$wrk_cpus" wrk -t"$threads" -c"$conns" -d"$duration" --latency "$@" "$url")
  local rps p50 p90 p99 total errors non2xx
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p90=$(awk '$1 == "90%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  total=$(awk '/requests in/ { print $1 }' <<<"$out")
  errors=$(awk '/Socket errors:/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' <<<"$out")
  non2xx=$(awk '/Non-2xx/ { print $NF }' <<<"$out")
  printf '%-24s %10s %9s %9s %9s %10s %7s\n' "$name" "$rps" "$p50" "$p90" "$p99" "$total" \
    "$((${errors:-0} + ${non2xx:-0}))"
}

# bench NAME COMMAND...: starts the server, loads both routes, then the hello route beside the
# idle connections; reports memory; stops it.
bench() {
  local name=$1 port
  shift
  port=$(free_port)
  taskset -c "$server_cpus" "$@" "$port" >"$scratch/$name.log" 2>&1 &
  pid=$!
  wait_port "$port"
  taskset -c "$wrk_cpus" wrk -t2 -c16 -d2s "http://127.0.0.1:$port/" >/dev/null  # warm-up
  local before after rep
  before=$(status_of $pid VmRSS)
  for ((rep = 0; rep < reps; rep++)); do
    load "$name hello" "http://127.0.0.1:$port/"
    load "$name json-echo" "http://127.0.0.1:$port/echo" -s "$dir/post.lua"
  done
  after=$(status_of $pid VmRSS)
  # The idle connections must all be open before the load starts, and the load must end
  # before a server's head time-out (ours: 30 s) closes them.
  coproc IDLE_HOLDER { taskset -c "$wrk_cpus" "$python" "$dir/idle.py" "$port" "$idle" 60; }
  holder=$IDLE_HOLDER_PID
  local opened
  read -r -t 60 opened <&"${IDLE_HOLDER[0]}" || opened="none"
  sleep 1
  load "$name hello+idle" "http://127.0.0.1:$port/"
  local idle_rss idle_threads
  idle_rss=$(status_of $pid VmRSS)
  idle_threads=$(status_of $pid Threads)
  kill $holder 2>/dev/null || true
  wait $holder 2>/dev/null || true
  holder=""
  mem+=("$(printf '%-8s %10s kB %10s kB %10s kB %8s   (%s idle connections)' "$name" "$before" \
    "$after" "$idle_rss" "$idle_threads" "${opened#open }")")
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

mem=()
echo "wrk: $threads threads, $conns connections, $duration per run, on cores $wrk_cpus; servers on" \
  "cores $server_cpus; node $(node --version); $idle idle connections in the last run"
printf '%-24s %10s %9s %9s %9s %10s %7s\n' server requests/s p50 p90 p99 requests failed
bench morvith bash -c 'morvith_server "$0"'
bench node node "$dir/server.js"
echo
printf '%-8s %13s %13s %13s %8s\n' "resident" "after warm-up" "after runs" "with idle" threads
printf '%s\n' "${mem[@]}"
