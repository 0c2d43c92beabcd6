#!/usr/bin/env python3
"""Long operator chains, as generated code writes them, compile and run under both engines.

A 10,000-term chain of each kind must give the right answer; a 100,000-term one must either run
or fail with a message and status 1, never die on a signal.
Usage: deep_expressions.py MORVITH
"""
import os
import subprocess
import sys
import tempfile

HEAD = """package main

import "fmt"

calls := 0

func inc(v int) int { return v + 1 }

func self() any {
  calls = calls + 1
  return self
}

"""

# name -> (body of main for n terms, expected output for n terms)
CASES = {
    "sum": (lambda n: "  x := 1\n  fmt.Println(x" + " + 1" * n + ")\n", lambda n: f"{n + 1}\n"),
    "mixed": (lambda n: "  fmt.Println(0" + " - 2 * 3 + 5" * n + ")\n", lambda n: f"{-n}\n"),
    "pipe": (lambda n: "  fmt.Println(0" + " |> inc" * n + ")\n", lambda n: f"{n}\n"),
    "calls": (lambda n: "  self" + "()" * n + "\n  fmt.Println(calls)\n", lambda n: f"{n}\n"),
    "logic": (lambda n: "  t := true\n  fmt.Println(t" + " and t" * n + ")\n", lambda n: "true\n"),
    "concat": (lambda n: '  fmt.Println(len("a"' + ' + "b"' * n + "))\n", lambda n: f"{n + 1}\n"),
    # Inside a function run as a task, on a task thread's own stack.
    "task": (lambda n: "  fmt.Println(await(do work()))\n", lambda n: f"{n}\n"),
}
# The kinds also tried at 100,000 terms (each run takes a few seconds).
LONGEST = ("sum", "pipe", "calls", "task")


def source(name, n):
    body, _ = CASES[name]
    extra = ""
    if name == "task":
        extra = "func work() int {\n  return 0" + " |> inc" * n + "\n}\n\n"
    return HEAD + extra + "func main() {\n" + body(n) + "}\n"


# Sanitizer builds run several times slower: there each run has three times as long.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))


def run(binary, path, engine):
    flags = ["--ast"] if engine == "ast" else []
    return subprocess.run([binary, *flags, path], capture_output=True, text=True,
                          timeout=300 if SANITIZED else 100)


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    # Sanitizer builds have much larger frames; a task thread's default stack then holds fewer
    # levels of the tree walk, so there a 10,000-stage chain in a task under --ast may end with
    # the recursion-depth message instead of its answer.
    thread_stack_short = SANITIZED
    with tempfile.TemporaryDirectory() as work:
        for name in CASES:
            for n in (10_000, 100_000) if name in LONGEST else (10_000,):
                path = os.path.join(work, f"{name}{n}.mrv")
                with open(path, "w") as f:
                    f.write(source(name, n))
                for engine in ("vm", "ast"):
                    r = run(binary, path, engine)
                    what = f"{name} x{n} ({engine})"
                    if r.returncode < 0 or r.returncode > 1:
                        failures.append(f"{what}: status {r.returncode}\n{r.stderr[-500:]}")
                    elif n == 10_000 and (r.returncode != 0 or r.stdout != CASES[name][1](n)) \
                            and not (thread_stack_short and name == "task" and engine == "ast"):
                        failures.append(f"{what}: status {r.returncode}, output {r.stdout[:300]!r}")
                    elif r.returncode == 1 and not (r.stdout + r.stderr).strip():
                        failures.append(f"{what}: status 1 without a message")
                    elif r.returncode == 0 and r.stdout != CASES[name][1](n):
                        failures.append(f"{what}: wrong output {r.stdout[:300]!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
