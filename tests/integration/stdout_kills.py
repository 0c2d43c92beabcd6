#!/usr/bin/env python3
"""What a script printed reaches its file or pipe exactly once when a signal ends it.

Several hundred runs are killed with SIGTERM, SIGINT or SIGHUP at random moments: while the main
thread and two tasks print (one of them lines longer than the output buffer), right after a few
lines were printed, around the normal end of a run, and while tasks print as main ends the run. Every output must consist of whole
lines, each printing thread's lines in order with none repeated or missing in between, and the
run must end by the signal (or, if the signal came too late, normally with all its output).
Both engines, output to a file and to a pipe. Whatever a sanitizer build reports on standard
error (a data race between the signal path and a printing thread, say) fails the run.
Usage: stdout_kills.py MORVITH
"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import sanitizer  # noqa: E402

PRINTERS = """package main

import "fmt"
import "strings"

// Each line is printed by one call with one argument: --ast writes each argument of a print as
// soon as it is evaluated, so a signal may fall between the arguments of one print.
func printer(id int, width int) int {
    pad, _ := strings.Repeat("x", width)
    for i := 0; i < 1000000000; i++ {
        // One argument: --ast writes each argument of a print as soon as it is evaluated.
        fmt.Println(fmt.Sprintf("t %d %d %s", id, i, pad))
    }
    return 0
}

func main() {
    do printer(1, 1)
    do printer(2, 70000)
    printer(0, 1)
}
"""

READY = """package main

import "fmt"
import "file"

func main() {
    fmt.Println("t 0 0 x")
    fmt.Println("t 0 1 x")
    file.Write("ready", "yes")
    n := 0
    for i := 0; i < 2000000000; i++ {
        n = n + 1
    }
    fmt.Println("t 0 2 x")
}
"""

# Tasks print while main ends the run normally.
EXITING = """package main

import "fmt"
import "strings"

func printer(id int, width int) int {
    pad, _ := strings.Repeat("x", width)
    for i := 0; i < 1000000000; i++ {
        fmt.Println(fmt.Sprintf("t %d %d %s", id, i, pad))
    }
    return 0
}

func main() {
    do printer(1, 70000)
    do printer(2, 1)
    x, _ := strings.Repeat("x", 1)
    for i := 0; i < 200; i++ {
        fmt.Println(fmt.Sprintf("t %d %d %s", 0, i, x))
    }
}
"""

ENDING = """package main

import "fmt"

func main() {
    for i := 0; i < 3000; i++ {
        fmt.Println(fmt.Sprintf("t %d %d %s", 0, i, "x"))
    }
}
"""

SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def check(data, status, sig, complete):
    """Problems of one run's output; `complete` is the line count of a run that ended normally."""
    problems = []
    lines = data.split(b"\n")
    if lines.pop():
        problems.append("the output ends in part of a line")
    seen = {}
    for line in lines:
        f = line.split(b" ")
        if len(f) != 4 or f[0] != b"t" or f[3].strip(b"x") or not f[2].isdigit():
            problems.append("broken line %r" % line[:80])
            break
        n = int(f[2])
        if n != seen.get(f[1], 0):
            problems.append("thread %s: line %d where %d was due" % (f[1].decode(), n,
                                                                      seen.get(f[1], 0)))
            break
        seen[f[1]] = n + 1
    if status == 0 and complete is not None:
        if seen.get(b"0", 0) != complete:
            problems.append("ended normally with %d lines of %d" % (seen.get(b"0", 0), complete))
    elif status != -sig and not (status == 0 and complete is None and seen.get(b"0") == 200):
        # (a run that ended normally while tasks printed has all of main's lines)
        problems.append("status %d, not killed by signal %d" % (status, sig))
    return problems


def run(binary, engine, script, sink, work, kill_at):
    """Starts the script, sends a random terminating signal at the moment kill_at() waits for,
    and returns (output, status, signal, sanitizer report or None)."""
    args = [binary] + (["--ast"] if engine == "ast" else []) + [script]
    out_path = os.path.join(work, "out.txt")
    err_path = os.path.join(work, "err.txt")
    out = open(out_path, "wb") if sink == "file" else subprocess.PIPE
    with open(err_path, "wb") as err:
        p = subprocess.Popen(args, stdout=out, stderr=err, cwd=work)
    sig = random.choice(SIGNALS)
    try:
        kill_at()
        p.send_signal(sig)
        data, _ = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    if sink == "file":
        out.close()
        with open(out_path, "rb") as f:
            data = f.read()
    with open(err_path, errors="replace") as f:
        report = sanitizer.first_report(f.read())
    return data, p.returncode, sig, report


def main():
    binary = os.path.abspath(sys.argv[1])
    sanitized = "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ
    rounds = 4 if sanitized else 16
    failures = 0
    kills = 0
    with tempfile.TemporaryDirectory() as work:
        scripts = {}
        for name, text in (("printers", PRINTERS), ("ready", READY), ("exiting", EXITING),
                           ("ending", ENDING)):
            scripts[name] = os.path.join(work, name + ".mrv")
            with open(scripts[name], "w") as f:
                f.write(text)
        ready = os.path.join(work, "ready")

        def after_ready():
            deadline = time.monotonic() + 30
            while not os.path.exists(ready) and time.monotonic() < deadline:
                time.sleep(0.001)
            time.sleep(random.uniform(0, 0.005))

        cases = [
            ("printers", None, lambda: time.sleep(random.uniform(0.02, 0.15))),
            ("ready", None, after_ready),
            ("exiting", None, lambda: time.sleep(random.uniform(0.0, 0.3))),
            ("ending", 3000, lambda: time.sleep(random.uniform(0.0, 0.08))),
        ]
        for name, complete, kill_at in cases:
            for engine in ("vm", "ast"):
                for sink in ("file", "pipe"):
                    bad = 0
                    for _ in range(rounds):
                        if os.path.exists(ready):
                            os.remove(ready)
                        data, status, sig, report = run(binary, engine, scripts[name], sink,
                                                        work, kill_at)
                        kills += 1
                        problems = check(data, status, sig, complete)
                        if report:
                            problems = ["sanitizer report:\n" + report]
                        if name == "ready" and not problems and data.count(b"\n") != 2:
                            problems.append("%d lines, not the 2 printed before the signal"
                                            % data.count(b"\n"))
                        if problems:
                            bad += 1
                            print("%s %s %s (signal %d): %s" % (name, engine, sink, sig,
                                                                "; ".join(problems)))
                    print("%-8s %-3s %-4s %d of %d runs wrong" % (name, engine, sink, bad, rounds))
                    failures += bad
    print("%d kills" % kills)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
