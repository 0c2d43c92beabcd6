#!/usr/bin/env python3
"""Container memory: an array grown to a million elements by append, and a map grown to a million
entries, peak at about their own size plus the start-up footprint. Growth doubles the element
block; the old blocks must not stay resident (the allocator keeps freed blocks of a thread's heap
mapped), which made the array peak at 40 MB and the map at 79 MB.

Peak memory is the child's maximum resident set size as the kernel reports it.
Usage: container_memory.py MORVITH
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from peak_rss import run  # noqa: E402

MB = 1024 * 1024

# name: (statement run a million times, the container, peak bound). Every element is read back. The live data is 16 MB of elements, and
# 32 MB of entries plus an 8 MB index; the bounds leave room for the ~8 MB of start-up and for
# the last doubling, while the old blocks (8 + 4 + 2 + ... MB, 16 + 8 + ... MB) do not fit.
CASES = {
    "array": ("xs = append(xs, i)", "xs", 32 * MB),
    "map": ("m[i] = i", "m", 64 * MB),
}


def main():
    binary = os.path.abspath(sys.argv[1])
    # Sanitizer builds keep freed blocks in quarantine and add shadow memory.
    if os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"):
        print("skipped under sanitizers")
        return 0
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for name, (statement, container, bound) in CASES.items():
            path = os.path.join(work, name + ".mrv")
            with open(path, "w") as f:
                f.write('package main\n\nimport "fmt"\n\nfunc main() {\n'
                        "    xs := []\n    m := {}\n"
                        "    for i := 0; i < 1000000; i++ {\n        " + statement + "\n    }\n"
                        "    s := 0\n"
                        "    for i := 0; i < 1000000; i++ {\n        s = s + " + container +
                        "[i]\n    }\n"
                        "    fmt.Println(len(" + container + "), s)\n}\n")
            status, out, err, peak = run([binary, path], timeout=100)
            if status != 0 or out != b"1000000 499999500000\n" or peak > bound:
                failures.append(f"{name}: status {status}, output {out[:40]!r}, peak "
                                f"{peak / MB:.1f} MB (bound {bound // MB} MB)\n{err[-300:]}")
            else:
                print(f"{name}: peak {peak / MB:.1f} MB (bound {bound // MB} MB)")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
