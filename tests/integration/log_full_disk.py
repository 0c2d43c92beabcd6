#!/usr/bin/env python3
"""A log on a disk that fills up loses no record in silence and leaves no broken file.

The script logs many records to a rotating log on a small tmpfs (mounted for this test in a
mount namespace of its own, so nothing outside sees it) and counts the records whose logging
builtin reported an error. Afterwards every file must hold whole records only, every compressed
copy must be a complete gzip stream, the records on disk plus the reported failures must account
for every record, and standard error must carry exactly one report of the failure. Runs under
both engines; skipped (status 77) where no tmpfs can be mounted.
Usage: log_full_disk.py MORVITH
"""
import ctypes
import gzip
import os
import re
import subprocess
import sys
import tempfile

SCRIPT = """package main

import "fmt"
import "log"
import "uuid"

func main() {
    _, err := log.ConfigureRotation("text", "DISK/app.log", MAXMB, 10, 0, COMPRESS)
    if err != None {
        fmt.Println(err)
        return
    }
    failed := 0
    for i := 0; i < COUNT; i++ {
        // Random text: compresses badly, so the compressed copy needs room of its own.
        a, _ := uuid.v4()
        b, _ := uuid.v4()
        c, _ := uuid.v4()
        _, err = log.Info("record", i, "pad", fmt.Sprint(a) + fmt.Sprint(b) + fmt.Sprint(c))
        if err != None {
            failed++
        }
    }
    // Lets a compression started by the last rotation finish or fail before the run ends.
    sleep(1000)
    fmt.Println(failed)
}
"""

CASES = [
    # name, tmpfs size, rotation size in MB (0: never), compress, records
    ("live file", "256k", 0, "false", 6000),
    ("compressed copies", "1600k", 1, "true", 30000),
]

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_REC = 0x4000
MS_PRIVATE = 0x40000


def private_mounts():
    """Moves this process into mount (and, unprivileged, user) namespaces of its own; False when
    the system refuses."""
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    if os.geteuid() == 0:
        if libc.unshare(CLONE_NEWNS) != 0:
            return False
    else:
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            return False
        with open("/proc/self/setgroups", "w") as f:
            f.write("deny")
        with open("/proc/self/uid_map", "w") as f:
            f.write("0 %d 1" % uid)
        with open("/proc/self/gid_map", "w") as f:
            f.write("0 %d 1" % gid)
    return libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) == 0


def mount_tmpfs(path, size):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mount(b"tmpfs", path.encode(), b"tmpfs", 0, ("size=" + size).encode()) != 0:
        raise OSError(ctypes.get_errno(), "mount tmpfs on " + path)


def umount(path):
    ctypes.CDLL(None, use_errno=True).umount2(path.encode(), 0)


RECORD = re.compile(r'^time=\S+ level=INFO msg="" record=(\d+) pad=[0-9a-f-]{108}$')


def records_in(name, data, problems):
    """The record numbers of one file's text; a line that is not a whole record is a problem."""
    numbers = set()
    if data and not data.endswith(b"\n"):
        problems.append("%s ends in the middle of a record: %r" % (name, data[-60:]))
    for line in data.split(b"\n"):
        if not line:
            continue
        m = RECORD.match(line.decode(errors="replace"))
        if not m:
            problems.append("%s holds a broken record: %r" % (name, line[:120]))
            continue
        numbers.add(int(m.group(1)))
    return numbers


def check_disk(disk, problems):
    """Every record number found on the disk."""
    found = set()
    for name in sorted(os.listdir(disk)):
        path = os.path.join(disk, name)
        if name.endswith(".gz.part"):
            continue  # a compression cut off by the end of the run: never in place of a copy
        if name.endswith(".gz"):
            try:
                with gzip.open(path) as f:
                    data = f.read()
            except (OSError, EOFError) as e:
                problems.append("%s is not a complete gzip stream: %s" % (name, e))
                continue
        elif name == "app.log" or re.match(r"^app\.log\.\d{8}-\d{6}(\.\d+)?$", name):
            with open(path, "rb") as f:
                data = f.read()
        else:
            problems.append("unexpected file %s" % name)
            continue
        found |= records_in(name, data, problems)
    return found


def run_case(binary, engine, work, case):
    name, size, maxmb, compress, count = case
    disk = os.path.join(work, "disk")
    os.makedirs(disk, exist_ok=True)
    mount_tmpfs(disk, size)
    try:
        script = os.path.join(work, "full.mrv")
        with open(script, "w") as f:
            f.write(SCRIPT.replace("DISK", disk).replace("MAXMB", str(maxmb))
                    .replace("COMPRESS", compress).replace("COUNT", str(count)))
        args = [binary] + (["--ast"] if engine == "ast" else []) + [script]
        p = subprocess.run(args, cwd=work, capture_output=True, timeout=300)
        out, err = p.stdout.decode(), p.stderr.decode()
        problems = []
        if p.returncode != 0 or not out.strip().isdigit():
            problems.append("status %d, output %r" % (p.returncode, out[-300:]))
            failed = 0
        else:
            failed = int(out.strip())
        reports = [l for l in err.splitlines() if l]
        want = re.compile(r"^log: records for %s/app\.log are being lost: .*no space left on device$"
                          % re.escape(disk))
        if len(reports) != 1 or not want.match(reports[0]):
            problems.append("standard error should report the failure once: %r" % err[-500:])
        found = check_disk(disk, problems)
        if failed == 0:
            problems.append("the disk never filled up (no record failed)")
        if len(found) + failed != count:
            problems.append("%d records on disk + %d reported failures != %d records logged"
                            % (len(found), failed, count))
        print("%-18s %-3s %6d on disk, %6d reported lost, files: %s"
              % (name, engine, len(found), failed, " ".join(sorted(os.listdir(disk)))))
        for line in problems:
            print("  " + line)
        return len(problems)
    finally:
        umount(disk)


def main():
    binary = os.path.abspath(sys.argv[1])
    if not private_mounts():
        print("skipped: this system lets the test mount no tmpfs of its own")
        return 77
    failures = 0
    for case in CASES:
        for engine in ("vm", "ast"):
            with tempfile.TemporaryDirectory() as work:
                failures += run_case(binary, engine, work, case)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
