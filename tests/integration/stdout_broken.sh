#!/usr/bin/env bash
# Standard output that can no longer be written ends the run at once with a failure status: a
# reader that went away (`| head -1`) ends us as SIGPIPE ends any program in a pipeline, also
# while tasks print; a closed or full output is a message and status 1. Every run is bounded by
# a timeout: before the fix these loops ran on, dropping their output.
#   stdout_broken.sh MORVITH
source "$(dirname "$0")/lib/common.sh" "$1"
cat > loop.mrv <<'MRV'
package main

import "fmt"

func main() {
    for i := 0; i < 20000000; i++ {
        fmt.Println("line", i)
    }
}
MRV
cat > tasks.mrv <<'MRV'
package main

import "fmt"

func spam(id int) int {
    for i := 0; i < 20000000; i++ {
        fmt.Println("task", id, i)
    }
    return id
}

func main() {
    g := newGroup()
    for i in range(4) {
        g.add(do spam(i))
    }
    g.awaitAll()
}
MRV
# Tasks printing at once: every line comes out whole.
sed 's/20000000/20000/' tasks.mrv > tasklines.mrv
cat > errloop.mrv <<'MRV'
package main

import "fmt"

func main() {
    w, err := fmt.Stderr()
    for i := 0; i < 20000000; i++ {
        fmt.Fprintln(w, "warning", i, err)
    }
}
MRV
# A file the script opens must not take the place of a closed standard output.
cat > reuse.mrv <<'MRV'
package main

import "fmt"
import "file"
import "strings"

func main() {
    h, err := file.Open("data.txt", "w")
    fmt.Println(strings.Repeat("x", 100000), err)
    file.WriteTo(h, "data\n")
    file.Close(h)
}
MRV
for engine in "${engines[@]}"; do
  flag=$(engine_flags "$engine")
  for script in loop tasks; do
    first=$(timeout 60 "$bin" $flag $script.mrv 2>err.txt | head -1; echo "${PIPESTATUS[0]}")
    want="line 0"
    [[ $script == tasks ]] && want="task 0"
    check "$engine: $script.mrv into head -1" "$want
141" "$(sed -E 's/^task [0-9]+ /task /' <<<"$first")"
    check "$engine: $script.mrv stderr" "" "$(cat err.txt)"
  done
  torn=$(timeout 60 "$bin" $flag tasklines.mrv | grep -cvE '^task [0-3] [0-9]+$')
  check "$engine: lines printed by tasks at once" 0 "$torn"
  status=$(timeout 60 "$bin" $flag errloop.mrv 2>&1 >/dev/null | head -1 >/dev/null; echo "${PIPESTATUS[0]}")
  check "$engine: stderr into head -1" 141 "$status"

  got=$(timeout 60 "$bin" $flag loop.mrv 2>&1 >&-; echo "status $?")
  check "$engine: closed stdout" "write /dev/stdout: bad file descriptor
status 1" "$got"
  got=$(timeout 60 "$bin" $flag loop.mrv 2>&1 >/dev/full; echo "status $?")
  check "$engine: full disk" "write /dev/stdout: no space left on device
status 1" "$got"
  rm -f data.txt
  got=$(timeout 60 "$bin" $flag reuse.mrv 2>&1 >&-; echo "status $?")
  check "$engine: closed stdout, file opened" "write /dev/stdout: bad file descriptor
status 1" "$got"
  check "$engine: the output never reaches the script's file" "" "$(cat data.txt)"
done
finish
