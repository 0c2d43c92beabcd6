#!/usr/bin/env python3
"""Many small structs held at once cost little more than their field values.

A script keeps N structs of three fields in an array, made by a literal, by a zero value and
by a literal widened with a field its type does not declare; the peak resident memory of the
machine's run, less that of the same script holding none, is divided by N. Structs of one
shape share their type name and field names, so one struct costs its header and three values,
about 150 bytes with the array's slot and the allocator's share (a widened one about 210, its
values moved to a block of their own); a struct that kept copies of its names and its values
in a block of their own costs 290 to 340.
Usage: struct_memory.py MORVITH
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from peak_rss import run  # noqa: E402

SCRIPT = """package main

import "fmt"

type Point struct {
    x int
    y int
    label any
}

func build(i int) any {
    MAKE
}

func main() {
    xs := []
    for i := 0; i < COUNT_; i++ {
        xs = append(xs, build(i))
    }
    sum := 0
    for p in xs {
        sum += p.x
    }
    fmt.Println(len(xs), sum)
}
"""

SHAPES = {
    "literal": "return Point{x: i, y: i, label: None}",
    "zero value": "var p Point\n    p.x = i\n    return p",
    # One more field than the literal names: a second layout, the values moved out once.
    "widened": "p := Point{x: i, y: i}\n    p.label = None\n    return p",
}
COUNT = 300000
# Bytes one struct may add to the peak (the array's slot and the allocator's share included).
LIMIT = 240


def main():
    binary = sys.argv[1]
    sanitized = "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ
    count = 20000 if sanitized else COUNT
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, body in SHAPES.items():
            peaks = []
            for n in (0, count):
                path = os.path.join(work, "structs.mrv")
                with open(path, "w") as f:
                    f.write(SCRIPT.replace("MAKE", body).replace("COUNT_", str(n)))
                status, out, err, peak = run([binary, path], timeout=100)
                want = "%d %d\n" % (n, n * (n - 1) // 2)
                if status != 0 or out.decode() != want:
                    print("%s, %d structs: status %d, output %r, errors %r"
                          % (name, n, status, out[:200], err[:500]))
                    failures += 1
                peaks.append(peak)
            per = (peaks[1] - peaks[0]) / count
            print("%-10s peak RSS %d KB holding none, %d KB holding %d: %.0f bytes a struct"
                  % (name, peaks[0] // 1024, peaks[1] // 1024, count, per))
            if not sanitized and per > LIMIT:
                print("  above %d bytes a struct" % LIMIT)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
