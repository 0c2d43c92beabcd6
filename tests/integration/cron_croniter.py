#!/usr/bin/env python3
"""Cross-checks datetime.NextCronExecution with croniter for plain cron expressions.

Plain means the day-of-month or the day-of-week field is "*", so both readings of the day rule
agree. Expressions and start times come from a fixed seed; each is run through the real binary.
Usage: cron_croniter.py MORVITH
"""
import os
import random
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

from croniter import croniter

YEAR = 366 * 86400


def field(rng, lo, hi):
    kind = rng.randrange(6)
    if kind == 0:
        return "*"
    if kind == 1:
        return str(rng.randint(lo, hi))
    if kind == 2:
        return "*/" + str(rng.randint(2, max(2, (hi - lo) // 2)))
    if kind == 3:
        a = rng.randint(lo, hi)
        return "%d-%d" % (a, rng.randint(a, hi))
    if kind == 4:
        return ",".join(str(v) for v in sorted(rng.sample(range(lo, hi + 1), 3)))
    a = rng.randint(lo, hi - 1)
    return "%d-%d,%d" % (a, rng.randint(a, hi), rng.randint(lo, hi))


def expressions(rng, n):
    out = ["* * * * *", "0 * * * *", "0 0 * * *", "0 0 * * 0", "0 0 1 * *", "0 9 * * 1-5",
           "30 23 31 * *", "0 0 29 2 *", "15 */6 * * 7", "0 12 * 2 *"]
    while len(out) < n:
        day, weekday = field(rng, 1, 31), field(rng, 0, 6)
        if rng.randrange(2):
            day = "*"
        else:
            weekday = "*"
        out.append(" ".join([field(rng, 0, 59), field(rng, 0, 23), day, field(rng, 1, 12),
                             weekday]))
    return out


def expected(expression, start):
    nxt = int(croniter(expression, datetime.fromtimestamp(start, timezone.utc)).get_next(float))
    # The module searches 366 days of minutes after the start's minute.
    if nxt - (start - start % 60) > YEAR:
        return "error calculating next execution: no valid execution time found within the next year"
    return str(nxt)


def main():
    binary = sys.argv[1]
    rng = random.Random(20240305)
    starts = [0, 59, 951782399, 1709164799, 1709251200, 1735689599, 2147483647] + [
        rng.randint(0, 4102444800) for _ in range(5)]
    exprs = expressions(rng, 150)
    script = ['package main', 'import "fmt"', 'import "datetime"', 'func main() {',
              '    exprs := [' + ", ".join('"%s"' % e for e in exprs) + ']',
              '    starts := [' + ", ".join(str(s) for s in starts) + ']',
              '    for e in exprs {', '        for s in starts {',
              '            n, err := datetime.NextCronExecution(e, s)',
              '            if err != None {', '                fmt.Println(err)',
              '            } else {', '                fmt.Println(n)', '            }',
              '        }', '    }', '}']
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "cron.mrv")
        with open(path, "w") as f:
            f.write("\n".join(script) + "\n")
        run = subprocess.run([binary, path], capture_output=True, text=True, timeout=120,
                             env=dict(os.environ, TZ="UTC"))
    got = run.stdout.splitlines()
    if run.returncode != 0 or run.stderr:
        print(run.stdout, run.stderr)
        return 1
    failures = 0
    i = 0
    for e in exprs:
        for s in starts:
            want = expected(e, s)
            have = got[i] if i < len(got) else "<missing>"
            i += 1
            if have != want:
                failures += 1
                if failures <= 20:
                    print("%r from %d: want %s, got %s" % (e, s, want, have))
    print("%d cases (%d without a run within a year), %d failures"
          % (i, sum(1 for g in got if g.startswith("error")), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
