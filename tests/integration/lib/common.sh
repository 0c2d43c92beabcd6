# Shared by the integration scripts: a scratch directory, free loopback ports, the engines to
# run under, bounded waits, started processes stopped on exit, and result checks.
#   source "$(dirname "$0")/lib/common.sh" "$1"
bin=$(realpath "$1")
work=$(mktemp -d)
python=$(python3 -c 'import sys; print(sys.executable)')
started=()
fail=0
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

# The engines to run under: the VM, and the tree-walking interpreter where this build has one.
engines=(vm)
printf 'package main\n\nfunc main() {\n}\n' > "$work/.probe.mrv"
if "$bin" --ast "$work/.probe.mrv" >/dev/null 2>&1; then engines+=(ast); fi
engine_flags() { [[ $1 == ast ]] && echo --ast; }

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start NAME COMMAND...: runs the command in the background (output in NAME.out, NAME.err).
start() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  started+=($!)
}

# wait_port PORT: until something listens there (at most 10 seconds).
wait_port() {
  local i
  for ((i = 0; i < 100; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1"
  return 1
}

# wait_file FILE TEXT [SECONDS]: until FILE holds TEXT (at most SECONDS, default 10).
wait_file() {
  local i
  for ((i = 0; i < ${3:-10} * 10; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no \"$2\" in $1"
  return 1
}

# check NAME WANT GOT
check() {
  if [[ $2 != "$3" ]]; then
    echo "FAIL $1"
    diff -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") | tail -n +3
    fail=1
  fi
}

# contains NAME NEEDLE HAYSTACK
contains() {
  if [[ $3 != *"$2"* ]]; then
    echo "FAIL $1: no \"$2\" in:"
    printf '%s\n' "$3" | head -20
    fail=1
  fi
}

finish() {
  if ((fail)); then echo "FAILED"; exit 1; fi
  echo "ok (${engines[*]})"
  exit 0
}
