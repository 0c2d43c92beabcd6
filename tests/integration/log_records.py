#!/usr/bin/env python3
"""Checks the log module's records and rotating files through the real binary.

Text records on standard error are checked field by field, JSON records with jq, and a rotating
log written by four tasks at once must keep every record across its rotations, with gzip -t
accepting the compressed copies and every file created 0644 although the umask is 0.
Every check runs under both engines.
Usage: log_records.py MORVITH
"""
import glob
import gzip
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

TEXT_SCRIPT = r'''package main
import "log"
func main() {
    log.Info("hello world")
    log.Info(42)
    log.Info("user", "ann", "age", 31)
    log.Info("user", "ann", "extra")
    log.Info("k", None, "f", 1.5, "big", 1000000.0, "ok", true)
    log.Warn("line\nbreak", [1, "x"], 3)
    log.Debug("hidden")
    log.SetLevel("debug")
    log.Debug("path", "C:\\dir", "eq", "a=b", "quote", "say \"hi\"")
    log.With("service", "api")
    log.Error("failed")
}
'''

TEXT_WANT = [
    ("INFO", 'msg="hello world"'),
    ("INFO", "msg=42"),
    ("INFO", 'msg="" user=ann age=31'),
    ("INFO", 'msg="user ann extra"'),
    ("INFO", 'msg="" k=<nil> f=1.5 big=1e+06 ok=true'),
    ("WARN", 'msg="line\\nbreak [1, x] 3"'),
    ("DEBUG", 'msg="" path=C:\\dir eq="a=b" quote="say \\"hi\\""'),
    ("ERROR", "msg=failed service=api"),
]

JSON_SCRIPT = r'''package main
import "log"
func main() {
    log.ConfigureRotation("JSON", "logs/app.json", 1, 0, 0, false)
    log.Info("<b>&")
    log.Info("n", 7)
    log.With("service", "api")
    log.Info("k", None, "f", 0.000000125, "t", false)
    log.Warn("two\nlines")
}
'''

ROTATION_SCRIPT = r'''package main
import "log"
import "datetime"
import "path"
func writer(id int, n int) int {
    for i := 0; i < n; i++ {
        log.Info("task", id, "seq", i, "pad", "%s")
    }
    return n
}
func main() {
    log.ConfigureRotation("text", "logs/app.log", 1, 10, 7, true)
    g := newGroup()
    for t in range(4) {
        g.add(do writer(t, %d))
    }
    g.awaitAll()
    // Compressions run in the background: wait (bounded) until no uncompressed copy is left.
    for i := 0; i < 60; i++ {
        left, _ := path.Glob("logs/app.log.*[0-9]")
        if len(left) == 0 {
            break
        }
        datetime.Sleep(1)
    }
}
'''

RECORDS_PER_TASK = 2500
LINE = re.compile(r"^time=(\S+) level=(\w+) (.*)$")


ENGINE = []  # [] for the bytecode engine, ["--ast"] for the tree-walking one


def run(binary, script, workdir):
    path = os.path.join(workdir, "main.mrv")
    with open(path, "w") as f:
        f.write(script)
    return subprocess.run([binary] + ENGINE + [path], capture_output=True, text=True, cwd=workdir,
                          timeout=120, env=dict(os.environ, TZ="UTC"),
                          preexec_fn=lambda: os.umask(0))


def fail(message):
    print("FAIL:", message)
    return 1


def check_text(binary, workdir):
    before = datetime.now(timezone.utc)
    r = run(binary, TEXT_SCRIPT, workdir)
    if r.returncode != 0 or r.stdout:
        return fail("text script: %r %r" % (r.stdout, r.stderr))
    lines = r.stderr.splitlines()
    if len(lines) != len(TEXT_WANT):
        return fail("text records: %r" % lines)
    for line, (level, rest) in zip(lines, TEXT_WANT):
        m = LINE.match(line)
        if not m or m.group(2) != level or m.group(3) != rest:
            return fail("record %r, want level %s and %r" % (line, level, rest))
        stamp = m.group(1)
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", stamp):
            return fail("time %r" % stamp)
        t = datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
        if abs((t - before).total_seconds()) > 60:
            return fail("time %r is not now" % stamp)
    return 0


def jq(expr, path):
    return subprocess.run(["jq", "-c", expr, path], capture_output=True, text=True,
                          check=True).stdout.splitlines()


def check_json(binary, workdir):
    r = run(binary, JSON_SCRIPT, workdir)
    if r.returncode != 0 or r.stdout or r.stderr:
        return fail("json script: %r %r" % (r.stdout, r.stderr))
    path = os.path.join(workdir, "logs/app.json")
    want = [
        '{"level":"INFO","msg":"<b>&"}',
        '{"level":"INFO","msg":"","n":7}',
        '{"level":"INFO","msg":"","service":"api","k":null,"f":1.25e-07,"t":false}',
        '{"level":"WARN","msg":"two\\nlines","service":"api"}',
    ]
    if jq("del(.time)", path) != want:
        return fail("json records: %r" % jq("del(.time)", path))
    # Members in their fixed order, and an RFC 3339 time with up to nine fraction digits.
    if jq("keys_unsorted[:3]", path) != ['["time","level","msg"]'] * 4:
        return fail("json member order")
    for stamp in jq(".time", path):
        if not re.fullmatch(r'"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z"', stamp):
            return fail("json time %s" % stamp)
    with open(path) as f:
        raw = f.read()
    # jq writes numbers its own way: the file's text must have the short exponent form.
    if '"f":1.25e-7,' not in raw or "\\u003c" in raw:
        return fail("json number or escaping: %r" % raw)
    return 0


def check_rotation(binary, workdir):
    pad = "x" * 200
    r = run(binary, ROTATION_SCRIPT % (pad, RECORDS_PER_TASK), workdir)
    if r.returncode != 0 or r.stdout or r.stderr:
        return fail("rotation script: %r %r" % (r.stdout, r.stderr))
    logs = os.path.join(workdir, "logs")
    names = sorted(os.listdir(logs))
    compressed = [n for n in names if n.endswith(".gz")]
    if "app.log" not in names or not compressed:
        return fail("rotated files: %r" % names)
    for n in names:
        if not re.fullmatch(r"app\.log(\.\d{8}-\d{6}(\.\d+)?\.gz)?", n):
            return fail("unexpected file %s" % n)
        mode = stat.S_IMODE(os.stat(os.path.join(logs, n)).st_mode)
        if mode != 0o644:
            return fail("%s has mode %o" % (n, mode))
    if stat.S_IMODE(os.stat(logs).st_mode) != 0o755:
        return fail("logs directory mode")
    for n in compressed:
        t = subprocess.run(["gzip", "-t", os.path.join(logs, n)], capture_output=True)
        if t.returncode != 0:
            return fail("gzip -t %s: %s" % (n, t.stderr))
    seen = {}
    for n in names:
        p = os.path.join(logs, n)
        data = gzip.open(p, "rt").read() if n.endswith(".gz") else open(p).read()
        for line in data.splitlines():
            m = re.search(r" task=(\d) seq=(\d+) pad=x+$", line)
            if not m:
                return fail("torn record %r" % line[:80])
            key = (int(m.group(1)), int(m.group(2)))
            seen[key] = seen.get(key, 0) + 1
    want = {(t, i): 1 for t in range(4) for i in range(RECORDS_PER_TASK)}
    if seen != want:
        missing = len(set(want) - set(seen))
        return fail("%d records missing, %d duplicated" %
                    (missing, sum(1 for v in seen.values() if v > 1)))
    print("%d records in %d files (%d compressed)" % (len(seen), len(names), len(compressed)))
    return 0


def main():
    global ENGINE
    binary = os.path.abspath(sys.argv[1])
    for ENGINE in ([], ["--ast"]):
        for check in (check_text, check_json, check_rotation):
            with tempfile.TemporaryDirectory() as workdir:
                if check(binary, workdir):
                    print("engine:", ENGINE or ["vm"])
                    return 1
    print("log records ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
