"""Runs a program and reports its peak memory: the child's maximum resident set size as the
kernel counts it for that one child (wait4), not for every child the test has run."""
import os
import resource
import subprocess
import tempfile
import threading


def run(args, limit=None, timeout=None):
    """Runs args with standard input closed; returns (exit status, stdout bytes, stderr text,
    peak RSS in bytes). limit caps the child's address space; a run that outlives timeout
    seconds is killed (status -9)."""
    def cap():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                             preexec_fn=cap)
        timer = threading.Timer(timeout, p.kill) if timeout else None
        if timer:
            timer.start()
        try:
            _, status, usage = os.wait4(p.pid, 0)
        finally:
            if timer:
                timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (p.returncode, out.read(), err.read().decode(errors="replace"),
                usage.ru_maxrss * 1024)
