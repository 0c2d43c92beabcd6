#!/usr/bin/env python3
"""Values that refer to themselves are reclaimed once the script drops them.

Each shape below builds a ring of references (a recursive local function captured in its own
variable, a map, array, struct or collection holding itself, rings through tuples and bound
methods) and drops it, many times over, under both engines. The script's peak resident memory
after the long run must stay close to its peak after a short one; a leak of one ring per
iteration shows as tens or hundreds of megabytes. Collection must not wait for threads that
compute: the same loops beside a task that spins for ever (its loop's back-edge in the machine's
fused loop forms), and in two tasks at once, must stay within twice the single-threaded peak. Under a sanitizer build (ASAN_OPTIONS or
TSAN_OPTIONS set) the runs are short and only the output is checked: the point there is that
freeing the rings touches no freed memory.
Usage: cycle_memory.py MORVITH
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from peak_rss import run as run_measured  # noqa: E402

SHAPES = {
    "closure": """
func shape(i int) int {
    fact := None
    fact = function(n int) any {
        if n <= 1 {
            return 1
        }
        return n * fact(n - 1)
    }
    fact(3)
    return 6
}""",
    "closures_pair": """
func shape(i int) int {
    even := None
    odd := None
    even = function(n int) any {
        if n == 0 {
            return true
        }
        return odd(n - 1)
    }
    odd = function(n int) any {
        if n == 0 {
            return false
        }
        return even(n - 1)
    }
    if even(4) {
        return 6
    }
    return 0
}""",
    "map": """
func shape(i int) int {
    m := {"n": i}
    m["self"] = m
    return 6
}""",
    "array": """
func shape(i int) int {
    a := [None, i]
    a[0] = a
    return 6
}""",
    "struct": """
type Node struct {
    Value int
    Next any
}

func shape(i int) int {
    a := Node{Value: i, Next: None}
    b := Node{Value: i, Next: a}
    a.Next = b
    return 6
}""",
    "through_closure": """
func shape(i int) int {
    m := {"n": i}
    m["get"] = function() any {
        return m["n"]
    }
    return 6
}""",
    "collections": """
import "collections"

func shape(i int) int {
    s := collections.new_stack()
    s.push(s)
    q := collections.new_queue()
    q.enqueue(q)
    l := collections.new_linked_list()
    l.add_last(l)
    return 6
}""",
}

HEADER = """package main

import "fmt"
"""

MAIN = """
func main() {
    total := 0
    for i := 0; i < %d; i++ {
        total += shape(i)
    }
    fmt.Println(total)
}
"""

# The loop as a function, for the variants that run it in tasks.
LOOP = """
func loop(n int) int {
    total := 0
    for i := 0; i < n; i++ {
        total += shape(i)
    }
    return total
}
"""

# The same loop once a task has run (reference counts are atomic from then on): first on the
# main thread, then inside a task while the main thread awaits it.
MAIN_AFTER_TASK = LOOP + """
func main() {
    await(do loop(1))
    first := loop(%d)
    fmt.Println((first + await(do loop(%d))) / 2)
}
"""
AFTER_TASK_SHAPES = ("closure", "map")

# The same loop while a cron job's thread waits beside it.
MAIN_WITH_CRON = """
func main() {
    datetime.ScheduleCron("tick", "* * * * *")
    total := 0
    for i := 0; i < %d; i++ {
        total += shape(i)
    }
    datetime.StopCron("tick")
    fmt.Println(total)
}
"""

# The same loop while a task spins for ever beside it (the process ends when main returns).
MAIN_BESIDE_SPINNER = """
func spin() int {
    n := 0
    for i := 0; i >= 0; i++ {
        n = i
    }
    return n
}

func main() {
    do spin()
    total := 0
    for i := 0; i < %d; i++ {
        total += shape(i)
    }
    fmt.Println(total)
}
"""

# The loop in two tasks at once while the main thread awaits them.
MAIN_TWO_WORKERS = LOOP + """
func main() {
    a := do loop(%d)
    b := do loop(%d)
    fmt.Println((await(a) + await(b)) / 2)
}
"""
# Iterations of the single-threaded runs (short, long) and of the threaded variants, and how far
# the threaded peak may exceed the single-threaded one. A ring left unreclaimed costs 115 bytes
# (array) to over 1 KB (collections); the peak of a run that reclaims them stays within half a
# megabyte of the bare interpreter's (about 11 MB) however long it runs. So 200,000 iterations
# tell a leak (23 MB or more) from flat memory with room to spare on both sides, at a fifth of
# the cost of a million.
SHORT_ITERATIONS = 20000
LONG_ITERATIONS = 200000
THREADED_ITERATIONS = 200000
THREADED_FACTOR = 2
# Each worker thread allocates from its own malloc arena, which keeps its own high-water mark of
# garbage between collections; on a machine loaded well past its cores (a parallel test run
# beside builds) the threads' turns stretch and one run in many ends a little above the factor.
# A collection that waits for the other thread is above it in every run (the rings pile up by
# tens of megabytes), so a threaded case fails only when all its attempts are above.
THREADED_ATTEMPTS = 3

# Allowed growth of peak memory from the short run to the long one. A leak of one ring per
# iteration shows as 20 MB or more over the 180,000 extra iterations.
SLACK_KB = 8 * 1024


def run(binary, path, engine):
    """Runs the script; returns (exit status, output, peak RSS in KB)."""
    args = [binary] + (["--ast"] if engine == "ast" else []) + [path]
    status, out, err, peak = run_measured(args)
    return status, out.decode() + err, peak // 1024


def measure(binary, work, name, text, n, engine):
    """Runs the case with n iterations; returns (failures, peak RSS in KB)."""
    path = os.path.join(work, "%s_%d.mrv" % (name.replace(" ", "_"), n))
    with open(path, "w") as f:
        f.write(text.replace("%d", str(n)))
    status, output, peak = run(binary, path, engine)
    if status != 0 or output != "%d\n" % (6 * n):
        print("%s (%s, %d iterations): status %d, output %r"
              % (name, engine, n, status, output[:500]))
        return 1, peak
    return 0, peak


def main():
    binary = sys.argv[1]
    sanitized = "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ
    short, long_ = (2000, 30000) if sanitized else (SHORT_ITERATIONS, LONG_ITERATIONS)
    threaded = 30000 if sanitized else THREADED_ITERATIONS
    failures = 0
    single = {}
    with tempfile.TemporaryDirectory() as work:
        cases = [(name, HEADER + body + MAIN) for name, body in SHAPES.items()]
        cases += [(name + "+task", HEADER + SHAPES[name] + MAIN_AFTER_TASK)
                  for name in AFTER_TASK_SHAPES]
        cases.append(("map+cron", HEADER + 'import "datetime"\n' + SHAPES["map"] + MAIN_WITH_CRON))
        for name, text in cases:
            for engine in ("vm", "ast"):
                peaks = []
                for n in (short, long_):
                    failed, peak = measure(binary, work, name, text, n, engine)
                    failures += failed
                    peaks.append(peak)
                single[name, engine] = peaks[1]
                print("%-24s %-3s peak RSS %6d KB after %d, %6d KB after %d"
                      % (name, engine, peaks[0], short, peaks[1], long_))
                if not sanitized and peaks[1] - peaks[0] > SLACK_KB:
                    print("  grows by %d KB: the rings are not reclaimed" % (peaks[1] - peaks[0]))
                    failures += 1
        for shape, body in SHAPES.items():
            for variant, main_text in (("spinner", MAIN_BESIDE_SPINNER),
                                       ("two workers", MAIN_TWO_WORKERS)):
                name = "%s+%s" % (shape, variant)
                for engine in ("vm", "ast"):
                    limit = THREADED_FACTOR * single[shape, engine]
                    for attempt in range(THREADED_ATTEMPTS):
                        failed, peak = measure(binary, work, name, HEADER + body + main_text,
                                               threaded, engine)
                        failures += failed
                        print("%-24s %-3s peak RSS %6d KB after %d (single-threaded %d KB)"
                              % (name, engine, peak, threaded, single[shape, engine]))
                        if failed or sanitized or peak <= limit:
                            break
                        print("  above %d KB" % limit)
                    else:
                        print("  above %d KB in %d runs: collection waits for the other thread"
                              % (limit, THREADED_ATTEMPTS))
                        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
