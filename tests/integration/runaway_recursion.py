#!/usr/bin/env python3
"""A runaway recursion under --ast ends with "maximum recursion depth exceeded" and status 1,
having used little memory; a deep but bounded one gives its answer.

Each shape recurses without end (a function, a method, a closure, two functions calling each
other, a recursion inside a task); its peak resident memory must stay under 200 MB. The bounded
descents go 40,000 levels deep, twice, and print their sums. Under a sanitizer build (ASAN_OPTIONS
or TSAN_OPTIONS set) frames are much larger and memory is counted differently: only the outcome
is checked there.
Usage: runaway_recursion.py MORVITH
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from peak_rss import run as run_measured  # noqa: E402

HEAD = "package main\n\nimport \"fmt\"\n\n"

RUNAWAY = {
    "function": """
func f(n int) int {
    return f(n + 1) + 1
}

func main() {
    fmt.Println(f(0))
}
""",
    "method": """
type Walker struct {
    steps int
}

func (w Walker) walk(n int) int {
    return w.walk(n + 1) + 1
}

func main() {
    w := Walker{steps: 0}
    fmt.Println(w.walk(0))
}
""",
    "closure": """
func main() {
    g := None
    g = function(n int) int {
        x := n * 2
        return g(x - n + 1) + 1
    }
    fmt.Println(g(0))
}
""",
    "mutual": """
func even(n int) bool {
    return odd(n + 1)
}

func odd(n int) bool {
    return even(n + 1)
}

func main() {
    fmt.Println(even(0))
}
""",
    "task": """
func f(n int) int {
    return f(n + 1) + 1
}

func main() {
    fmt.Println(await(do f(0)))
}
""",
}

BOUNDED = """
func down(n int) int {
    if n == 0 {
        return 0
    }
    return down(n - 1) + n
}

type Node struct {
    depth int
}

func (node Node) sum(n int) int {
    if n == 0 {
        return 0
    }
    return node.sum(n - 1) + n
}

func main() {
    fmt.Println(down(40000))
    fmt.Println(down(40000))
    node := Node{depth: 0}
    fmt.Println(node.sum(40000))
}
"""
BOUNDED_OUT = "800020000\n800020000\n800020000\n"

LIMIT_MB = 200
MESSAGE = "maximum recursion depth exceeded"


def main():
    binary = os.path.abspath(sys.argv[1])
    sanitized = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        def run(name, body):
            path = os.path.join(work, name + ".mrv")
            with open(path, "w") as f:
                f.write(HEAD + body)
            status, out, err, peak = run_measured([binary, "--ast", path], timeout=300)
            return status, out.decode(errors="replace"), err, peak // (1024 * 1024)

        for name, body in RUNAWAY.items():
            status, out, err, peak = run(name, body)
            if status != 1 or MESSAGE not in out + err:
                failures.append(f"{name}: status {status}, output {(out + err)[-400:]!r}")
            elif not sanitized and peak >= LIMIT_MB:
                failures.append(f"{name}: peak resident memory {peak} MiB (limit {LIMIT_MB})")
            else:
                print(f"ok {name}: {peak} MiB")

        status, out, err, peak = run("bounded", BOUNDED)
        if status != 0 or out != BOUNDED_OUT:
            failures.append(f"bounded: status {status}, output {(out + err)[-400:]!r}")
        elif not sanitized and peak >= LIMIT_MB:
            failures.append(f"bounded: peak resident memory {peak} MiB (limit {LIMIT_MB})")
        else:
            print(f"ok bounded: {peak} MiB")

    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
