#!/usr/bin/env python3
"""Front-end memory: reports of huge failing sources stay small, a large script runs in a bounded
multiple of its size, and running out of memory ends the run with a message and status 1.

Peak memory is the child's maximum resident set size as the kernel reports it.
Usage: front_end_memory.py MORVITH
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from peak_rss import run as run_measured  # noqa: E402

MB = 1024 * 1024
# A bound on each run, only to end a hung one: the 20 MB dense script under --ast takes about a
# minute of wall time at a load of 35, and a full parallel test run on a busy machine took it past
# three minutes.
RUN_TIMEOUT = 600


def run(args, limit=None):
    """Returns (status, stdout size, stderr text, peak RSS in bytes)."""
    status, out, err, peak = run_measured(args, limit=limit, timeout=RUN_TIMEOUT)
    return status, len(out), err, peak


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    # Sanitizer builds take many times the memory and time, and their shadow memory needs more
    # address space than any limit below: there memory is not checked, and the large scripts
    # are 1 MB ones run for their result only.
    sanitized = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))
    with tempfile.TemporaryDirectory() as work:
        def script(name, text):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write(text)
            return path

        # 10,000 syntax errors on one 100 KB line, and as many type errors on another: each
        # entry quotes the line, which used to make a report of more than a gigabyte.
        cases = {
            "syntax": script("syntax.mrv",
                             "package main\n\nfunc main() {\n  a = " + "b = " * 25000 + "1\n}\n"),
            "type": script("type.mrv", "package main\n\nfunc main() {\n  x := 1" +
                           " + missing" * 10000 + "\n  x = x\n}\n"),
        }
        for name, path in cases.items():
            status, size, err, peak = run([binary, path])
            if status != 1 or size > 16 * MB or (not sanitized and peak > 300 * MB):
                failures.append(f"{name} report: status {status}, {size} bytes, "
                                f"peak {peak // MB} MB\n{err[-300:]}")

        size_mb = 1 if sanitized else 20
        line = '  v := a * 12 + b - (a % 7) + len("some text")\n'
        big = script("big.mrv", "package main\n\nfunc main() {\n  a := 1\n  b := 2\n" +
                     line * (size_mb * MB // len(line)) + "}\n")
        # The same size as many small functions: each top-level function's tree is freed once
        # compiled, and a compiled function object per function adds to the code.
        helper = ("// helper{0} adds up the values it is given and reports the total.\n"
                  "func helper{0}(xs array, limit int) int {{\n"
                  "    total := 0\n"
                  "    for k := 0; k < len(xs); k++ {{\n"
                  "        if xs[k] > limit {{\n"
                  "            total += xs[k] * {1}\n"
                  "        }} else {{\n"
                  "            total -= 1\n"
                  "        }}\n"
                  "    }}\n"
                  "    name := \"helper number {0}\"\n"
                  "    if total > 1000000 {{\n"
                  "        fmt.Println(name, total)\n"
                  "    }}\n"
                  "    return total\n"
                  "}}\n\n")
        parts = ["package main\n\nimport \"fmt\"\n\n"]
        size = 0
        while size < size_mb * MB:
            parts.append(helper.format(len(parts) - 1, (len(parts) - 1) % 97))
            size += len(parts[-1])
        parts.append("func main() {\n    fmt.Println(helper0([1, 2, 3], 1))\n}\n")
        many = script("many.mrv", "".join(parts))

        # The 20 MB scripts run to the end on both engines. The dense one used to peak at
        # 1.40 GB (the import-cycle check parsed it a second time; 24-byte positions; an
        # allocation and an owner entry per evaluator record) and at 1.36 GB under --ast; then
        # at 547 and 765 MB while the whole tree and the whole code were held together and
        # every node was its own allocation. Now about 360 and 675 MB. The many small
        # functions peaked at 298 and 348 MB, then at 180 MB on the VM while every body's tree
        # was held at once; the VM now reads each body again, checks, compiles and frees it:
        # about 140 MB (source, declarations and code), and 310 MB under --ast until the
        # interpreter, too, read a body again only when its function was first called: about
        # 100 MB (the source, the kept headers and the one function main calls). The dense
        # one's records now hold all they need of the tree, which is freed as they are made:
        # about 360 MB under --ast, and 255 MB (its records and the source) once the long body
        # was read one statement at a time, checked and prepared in the same reading; the
        # records that find names by their slots take about 285 MB (each name's place, and its
        # evaluator named by a byte: a pointer in every record took it to 350 MB). On the VM, a
        # body as long as the dense one's is read one statement at a time: about 135 MB, most
        # of it the code (held twice while it runs: compiled and in the machine's run form).
        runs = (("dense", big, "vm", [], 175), ("dense", big, "ast", ["--ast"], 350),
                ("functions", many, "vm", [], 170), ("functions", many, "ast", ["--ast"], 160))
        for shape, path, engine, args, bound in runs:
            status, size, err, peak = run([binary, *args, path])
            expected_out = 0 if shape == "dense" else len("-1\n")
            if status != 0 or err or size != expected_out or (
                    not sanitized and peak > bound * MB):
                failures.append(f"{size_mb} MB {shape} script ({engine}): status {status}, "
                                f"{size} bytes out, peak {peak // MB} MB (bound {bound} MB)\n"
                                f"{err[-300:]}")

        # A directory of the same small functions over four files, those of each file calling
        # into the one before, with a long body in the second file that fails at its last line.
        # Each file's bodies are read again from that file, one at a time, as for one file:
        # the peak is about what one file of the same total size takes. This one peaked at 99 MB
        # on the VM and 149 MB under --ast while the merged tree was held; now about 50 MB.
        folder = os.path.join(work, "folder")
        os.mkdir(folder)
        dir_mb = 1 if sanitized else 8
        count = 0
        for f in range(4):
            parts = ["package main\n\n" + ("import \"fmt\"\n\n" if f == 0 else "")]
            size = 0
            start = count
            while size < dir_mb * MB // 4:
                text = helper.format(count, count % 97)
                if f > 0:
                    # One of the last 50 functions of the file before (each file has hundreds).
                    callee = start - 1 - (count - start) % 50
                    text = text.replace("return total\n",
                                        f"return total + helper{callee}(xs, limit)\n")
                parts.append(text)
                size += len(text)
                count += 1
            if f == 1:
                parts.append("func work(a int, b int) int {\n" + line * (MB // 4 // len(line)) +
                             "  return 1 / (a - a)\n}\n")
                work_line = "".join(parts).count("\n") - 1
            if f == 3:
                parts.append(f"func main() {{\n    fmt.Println(helper{count - 1}([1, 2, 3], 1))\n"
                             "    work(1, 2)\n}\n")
            with open(os.path.join(folder, f"part{f}.mrv"), "w") as out_file:
                out_file.write("".join(parts))
        for engine, args, bound in (("vm", [], 80), ("ast", ["--ast"], 80)):
            status, out, err, peak = run_measured([binary, *args, folder], timeout=RUN_TIMEOUT)
            out = out.decode(errors="replace")
            where = f"part1.mrv:\n    \u2022 {work_line}:"
            if (status != 1 or not out.split("\n")[0].lstrip("-").isdigit() or
                    "division by zero" not in out or where not in out or err or
                    (not sanitized and peak > bound * MB)):
                failures.append(f"{dir_mb} MB directory ({engine}): status {status}, peak "
                                f"{peak // MB} MB (bound {bound} MB), expected {where!r}\n"
                                f"{out[:100]}{out[-300:]}{err[-300:]}")

        # A long body that main calls is read one statement at a time on its first call under
        # --ast; a failure at its end still names its own line.
        lines = 2 * MB // len(line)
        helper_path = script("long_helper.mrv", "package main\n\nfunc work(a int, b int) int {\n" +
                             line * lines + "  return 1 / (a - a)\n}\n\n"
                             "func main() {\n  work(1, 2)\n}\n")
        status, out, err, peak = run_measured([binary, "--ast", helper_path], timeout=RUN_TIMEOUT)
        out = out.decode(errors="replace")
        where = f"long_helper.mrv:{lines + 4}:"
        if status != 1 or "division by zero" not in out or where not in out:
            failures.append(f"long body called from main (ast): status {status}, "
                            f"expected {where}\n{out[-300:]}{err[-300:]}")

        # Not enough address space for it (less than the source and its code need): a message
        # and status 1, not an abort.
        if not sanitized:
            status, size, err, peak = run([binary, big], limit=100 * MB)
            if status != 1 or "out of memory" not in err:
                failures.append(f"out of memory: status {status}, stderr {err[-300:]!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
