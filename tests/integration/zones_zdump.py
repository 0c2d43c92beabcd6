#!/usr/bin/env python3
"""Cross-checks the datetime module's zone readings with zdump and date.

For a few IANA zones, every daylight-saving transition from 2015 to 2026 (the last second before
it and the first after it, as zdump -v lists them) and a spread of other instants are formatted
by datetime.Format with the zone as the local zone, and IsDST and GetTimezoneInfo are asked about
the zone; the answers must match what zdump and date(1) report.
Usage: zones_zdump.py MORVITH
"""
import os
import random
import re
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

ZONES = ["Europe/Paris", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
         "America/Sao_Paulo", "Pacific/Auckland", "Europe/London"]
LAYOUT = "Mon Jan _2 15:04:05 2006 MST -0700"
DATE_FORMAT = "+%a %b %e %H:%M:%S %Y %Z %z"


def sh(args, zone, stdin=None):
    return subprocess.run(args, capture_output=True, text=True, check=True, input=stdin,
                          env=dict(os.environ, TZ=zone)).stdout


def offset_seconds(text):
    """Seconds east of UTC from a numeric zone such as -0500."""
    return (-1 if text[0] == "-" else 1) * (int(text[1:3]) * 3600 + int(text[3:5]) * 60)


def transitions(zone):
    """(unix seconds, gmtoff) of each instant zdump lists around a transition."""
    out = []
    for line in sh(["zdump", "-v", "-c", "2015,2027", zone], "UTC").splitlines():
        m = re.match(r"\S+\s+(\w{3} \w{3} +\d+ [\d:]+ \d+) UT = .* gmtoff=(-?\d+)$", line)
        if m:
            ut = datetime.strptime(m.group(1), "%a %b %d %H:%M:%S %Y").replace(tzinfo=timezone.utc)
            out.append((int(ut.timestamp()), int(m.group(2))))
    return out


def january_offsets(zone, years):
    """The zone's offset at noon on 1 January of each year, as date(1) gives it."""
    lines = sh(["date", "-f", "-", "+%z"], zone,
               "".join("%d-01-01 12:00:00\n" % y for y in years)).split()
    return {y: offset_seconds(z) for y, z in zip(years, lines)}


def main():
    binary = sys.argv[1]
    rng = random.Random(7)
    failures = cases = 0
    for zone in ZONES:
        instants = transitions(zone)
        if zone != "Asia/Kolkata" and not instants:
            print("zdump lists no transitions for %s" % zone)
            return 1
        stamps = [t for t, _ in instants] + [rng.randint(0, 2000000000) for _ in range(20)]
        script = ['package main', 'import "fmt"', 'import "datetime"', 'func main() {',
                  '    for t in [' + ", ".join(str(s) for s in stamps) + '] {',
                  '        s, _ := datetime.Format(t, "%s")' % LAYOUT,
                  '        d, _ := datetime.IsDST(t, "%s")' % zone,
                  '        fmt.Println(s + "|" + fmt.Sprint(d))', '    }',
                  '    info, _ := datetime.GetTimezoneInfo("%s")' % zone,
                  '    fmt.Println(info)', '}']
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "zones.mrv")
            with open(path, "w") as f:
                f.write("\n".join(script) + "\n")
            run = subprocess.run([binary, path], capture_output=True, text=True, timeout=60,
                                 env=dict(os.environ, TZ=zone))
        got = run.stdout.splitlines()
        if run.returncode != 0 or run.stderr or len(got) != len(stamps) + 1:
            print(zone, run.stdout, run.stderr)
            return 1
        zdump_offsets = dict(instants)
        locals_ = sh(["date", "-f", "-", DATE_FORMAT], zone,
                     "".join("@%d\n" % t for t in stamps)).splitlines()
        januaries = january_offsets(zone, sorted({int(l.split()[4]) for l in locals_}))
        for t, local, line in zip(stamps, locals_, got):
            cases += 1
            ours = line.split("|")[0].rsplit(" ", 1)[1]
            if t in zdump_offsets and ours != "%+03d%02d" % divmod(zdump_offsets[t] // 60, 60):
                failures += 1
                print("%s at %d: zdump says gmtoff=%d, got %s" % (zone, t, zdump_offsets[t], line))
            offset = offset_seconds(local.rsplit(" ", 1)[1])
            dst = "true" if offset > januaries[int(local.split()[4])] else "false"
            want = local + "|" + dst
            if line != want:
                failures += 1
                print("%s at %d: want %s, got %s" % (zone, t, want, line))
        # The zone's abbreviation and offset now, as date gives them.
        now = sh(["date", "+%Z %z"], zone).split()
        want_info = "[%s, %d, %s]" % (zone.split("/")[0], offset_seconds(now[1]), now[0])
        cases += 1
        if got[-1] != want_info:
            failures += 1
            print("%s info: want %s, got %s" % (zone, want_info, got[-1]))
    print("%d cases, %d failures" % (cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
