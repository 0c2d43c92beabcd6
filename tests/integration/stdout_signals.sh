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
done
finish
