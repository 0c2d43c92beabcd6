#!/usr/bin/env python3
"""Container memory: an array grown to a million elements by append, a map grown to a million
entries, and both in one run, peak at about their own size plus the start-up footprint. Growth
doubles the element block; the old blocks must not stay resident (the allocator keeps freed blocks
of a thread's heap mapped), which made the array peak at 40 MB and the map at 79 MB. A map entry
is 24 bytes (the value and the key's bits; a map whose keys are all of one kind keeps no kind per
entry): with 32-byte entries the map alone peaked at 46 MB and both at 61 MB, above Lua 5.4's
55 MB for the same work.

Peak memory is the child's maximum resident set size as the kernel reports it.
Usage: container_memory.py MORVITH
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from peak_rss import run  # noqa: E402

MB = 1024 * 1024

# name: (statements run a million times, what is read back, peak bound). Every element is read
# back. The live data is 16 MB of elements, and 24 MB of entries plus an 8 MB index; the bounds
# leave room for the ~7 MB of start-up and for the last doubling, while the old blocks
# (8 + 4 + 2 + ... MB, 12 + 6 + ... MB) do not fit.
CASES = {
    "array": ("xs = append(xs, i)", "xs[i]", 32 * MB),
    "map": ("m[i] = i", "m[i]", 44 * MB),
    "both": ("xs = append(xs, i)\n        m[i] = i", "xs[i] + m[i]", 56 * MB),
}


def main():
    binary = os.path.abspath(sys.argv[1])
    # Sanitizer builds keep freed blocks in quarantine and add shadow memory.
    if os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"):
        print("skipped under sanitizers")
        return 0
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for name, (statement, read, bound) in CASES.items():
            path = os.path.join(work, name + ".mrv")
            with open(path, "w") as f:
                f.write('package main\n\nimport "fmt"\n\nfunc main() {\n'
                        "    xs := []\n    m := {}\n"
                        "    for i := 0; i < 1000000; i++ {\n        " + statement + "\n    }\n"
                        "    s := 0\n"
                        "    for i := 0; i < 1000000; i++ {\n        s = s + " + read + "\n    }\n"
                        "    fmt.Println(len(xs) + len(m), s)\n}\n")
            status, out, err, peak = run([binary, path], timeout=100)
            expected = b"2000000 999999000000\n" if name == "both" else b"1000000 499999500000\n"
            if status != 0 or out != expected or peak > bound:
                failures.append(f"{name}: status {status}, output {out[:40]!r}, peak "
                                f"{peak / MB:.1f} MB (bound {bound // MB} MB)\n{err[-300:]}")
            else:
                print(f"{name}: peak {peak / MB:.1f} MB (bound {bound // MB} MB)")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
