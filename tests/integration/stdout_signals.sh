#!/usr/bin/env bash
# Output written to a file or pipe is not held back: a reader sees what the script printed
# before it waits (sleep, a task, a child process, a lock), and SIGINT, SIGTERM or SIGHUP flush it
# before ending the process with the status the signal gives.
#   stdout_signals.sh MORVITH
source "$(dirname "$0")/lib/common.sh" "$1"

# Prints, says so through a file (which flushes nothing), then computes until stopped.
cat > busy.mrv <<'MRV'
package main

import "fmt"
import "file"

func main() {
    fmt.Println("before")
    file.Write("ready", "yes")
    n := 0
    for i := 0; i < 2000000000; i++ {
        n = n + 1
    }
    fmt.Println("after", n)
}
MRV
# Says it starts, then prints far more than a pipe holds.
cat > flood.mrv <<'MRV'
package main

import "fmt"
import "file"
import "strings"

func main() {
    line, _ := strings.Repeat("x", 1000)
    file.Write("ready", "yes")
    for i := 0; i < 1000000; i++ {
        fmt.Println(line)
    }
}
MRV
# block_script MODULE SETUP WAIT: prints, then waits.
block_script() {
  cat <<MRV
package main

import "fmt"
${1:+import \"$1\"}

func spin() int {
    n := 0
    for i := 0; i < 2000000000; i++ {
        n = n + 1
    }
    return n
}

func hold(m) int {
    m.Lock()
    return spin()
}

func main() {
    $2
    fmt.Println("before")
    $3
    fmt.Println("after")
}
MRV
}
waits=(
  "||sleep(30000)"
  "datetime||datetime.Sleep(30)"
  "|t := do spin()|await(t)"
  "exec|p, e := exec.Command(\"sleep\", [\"30\"]); exec.Start(p)|exec.Wait(p)"
  "sync|m, e := sync.NewMutex(); t := do hold(m); sleep(300)|m.Lock()"
)

for engine in "${engines[@]}"; do
  flag=$(engine_flags "$engine")
  for sig in INT TERM HUP; do
    rm -f ready out.txt
    # Background jobs of a script start with SIGINT ignored; give it its usual meaning.
    env --default-signal=INT "$bin" $flag busy.mrv >out.txt 2>err.txt &
    pid=$!
    started+=($pid)
    wait_file ready yes || { echo "  ($engine: SIG$sig)"; fail=1; }
    kill -s "$sig" "$pid"
    wait "$pid"
    status=$?
    check "$engine: SIG$sig status" "$((128 + $(kill -l "$sig")))" "$status"
    check "$engine: SIG$sig output" "before" "$(cat out.txt)"
    check "$engine: SIG$sig stderr" "" "$(cat err.txt)"
  done

  for w in "${waits[@]}"; do
    IFS='|' read -r module setup wait <<<"$w"
    block_script "$module" "$setup" "$wait" > block.mrv
    rm -f seen.txt reader.fifo
    mkfifo reader.fifo
    head -1 reader.fifo > seen.txt &
    reader=$!
    started+=($reader)
    # Its own process group, so that a child it started goes with it.
    setsid "$bin" $flag block.mrv > reader.fifo 2>err.txt &
    pid=$!
    started+=($pid)
    wait_file seen.txt before || { echo "  ($engine: $wait)"; fail=1; }
    kill -s TERM -- "-$pid"
    wait "$pid"
    status=$?
    wait "$reader"
    check "$engine: $wait: the reader's line" "before" "$(cat seen.txt)"
    check "$engine: $wait: status" 143 "$status"
    check "$engine: $wait: stderr" "" "$(cat err.txt)"
  done

  # A reader that stopped reading: the print that waits for it holds the output, and the signal
  # still ends the process, by its own status, within a few seconds.
  rm -f ready reader.fifo
  mkfifo reader.fifo
  sleep 60 < reader.fifo &
  reader=$!
  started+=($reader)
  "$bin" $flag flood.mrv > reader.fifo 2>err.txt &
  pid=$!
  started+=($pid)
  wait_file ready yes || { echo "  ($engine: stuck reader)"; fail=1; }
  sleep 0.5
  kill -s TERM "$pid"
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: $engine: stuck reader: still running 10 seconds after SIGTERM"
    fail=1
    kill -s KILL "$pid"
  fi
  wait "$pid"
  status=$?
  kill "$reader" 2>/dev/null
  check "$engine: stuck reader: status" 143 "$status"
  check "$engine: stuck reader: stderr" "" "$(cat err.txt)"
done
finish
