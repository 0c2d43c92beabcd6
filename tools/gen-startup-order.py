#!/usr/bin/env python3
"""Writes cmake/startup-order.ld: the code, read-only data and zeroed data that a short script
touches from the program's start to its exit, each placed together at the front of its kind, so
that starting touches a few contiguous pages instead of pages spread over the whole program.

    tools/gen-startup-order.py [BUILD_DIR]      (default: build/; needs valgrind and ninja)

The program is linked once more with a link map, which tells which input section of which
object holds every address, and run under valgrind's memory trace with the scripts below (hello
world first: what it touches leads, then what the others add), then linked and run again with
the order it wrote (see main). Sections that no longer exist are harmless (the linker matches
nothing), so the file only needs regenerating when start-up changes a lot.
"""
import bisect
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HELLO = 'package main\n\nimport "fmt"\n\nfunc main() {\n    fmt.Println("hello")\n}\n'
# A short script of the usual kinds of statement: calls, loops, arrays, maps, strings.
TYPICAL = '''package main

import "fmt"
import "strings"

type Point struct {
    x int
    y int
}

func add(a int, b int) int {
    return a + b
}

func main() {
    xs := []
    m := {}
    s := ""
    for i := 0; i < 20; i++ {
        xs = append(xs, add(i, 1))
        m[fmt.Sprintf("k%d", i)] = i
        s = s + "x"
    }
    p := Point{x: 1, y: 2}
    for k in m.keys() {
        if m[k] > 18 {
            fmt.Println(k, m[k])
        }
    }
    fmt.Println(len(xs), len(s), strings.Upper("done"), p.x + p.y, xs[3:5])
}
'''

# Output sections whose input sections are ordered, and the section of this script that takes
# the ones a run touches.
KINDS = {
    '.text': '.text.startup_path',
    '.rodata': '.rodata.startup_path',
    '.bss': '.bss.startup_path',
}
# Input section names that every object has: these are named with their object file. Any other
# name (a function's or a variable's own section) is named alone, wherever it comes from.
SHARED_NAMES = re.compile(r'^(\.text|\.text\.unlikely|\.text\.hot|\.rodata|\.rodata\.str\d+\.\d+|'
                          r'\.rodata\.cst\d+|\.bss|\.dynbss|COMMON)$')
# Zeroed data larger than this goes after the small pieces, whose pages it would spread apart.
LARGE_BSS = 4096


def link_with_map(build, tmp):
    """Links the program again, as the build does, with a link map; returns (binary, map)."""
    commands = subprocess.run(['ninja', '-C', build, '-t', 'commands', 'morvith'], check=True,
                              capture_output=True, text=True).stdout.strip().splitlines()
    link = commands[-1]
    binary, link_map = os.path.join(tmp, 'morvith'), os.path.join(tmp, 'morvith.map')
    if ' -o morvith ' not in link:
        sys.exit('unexpected link command: ' + link[:200])
    link = link.replace(' -o morvith ', ' -Wl,-Map,%s -o %s ' % (shlex.quote(link_map),
                                                                 shlex.quote(binary)))
    subprocess.run(link, shell=True, check=True, cwd=build)
    return binary, link_map


def input_sections(link_map):
    """(address, size, output section, input section, file) of every placed input section."""
    out, pending, sections = None, None, []
    with open(link_map) as f:
        for line in f:
            if not line.startswith(' '):
                m = re.match(r'^(\.\S+)', line)
                if m:
                    out = m.group(1)
                continue
            if out not in KINDS and out not in KINDS.values():
                continue
            m = re.match(r'^ (\.\S+|COMMON)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (.+)$', line)
            if m:
                name, address, size, file = m.group(1), m.group(2), m.group(3), m.group(4)
            else:
                m = re.match(r'^ (\.\S+|COMMON)\s*$', line)
                if m:
                    pending = m.group(1)
                    continue
                m = re.match(r'^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (.+)$', line)
                if not m or not pending:
                    continue
                name, address, size, file = pending, m.group(1), m.group(2), m.group(3)
            pending = None
            if int(size, 16):
                kind = out if out in KINDS else next(k for k, v in KINDS.items() if v == out)
                sections.append((int(address, 16), int(size, 16), kind, name, file.strip()))
    sections.sort()
    return sections


# Constants and strings that the linker merges: each output section keeps one copy of each.
MERGED = re.compile(r'^\.rodata\.(str|cst)\d')


def own(file):
    """Whether an object of the link is one of the build's own (not a system library's)."""
    return '(' not in file or os.path.basename(file).startswith('libmorvith')


def touched(binary, script, workdir, sections, order):
    """Appends to `order` the input sections a run of `script` touches, in the order it first
    touches them: indexes into `sections`, or (kind, name, file) for the merged constants of the
    object whose code read a merged copy kept elsewhere."""
    path = os.path.join(workdir, 'script.mrv')
    with open(path, 'w') as f:
        f.write(script)
    log = os.path.join(workdir, 'trace.txt')
    subprocess.run(['valgrind', '--tool=lackey', '--trace-mem=yes', '-v', '-v',
                    '--log-file=' + log, binary, path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    starts = [s[0] for s in sections]
    base, reading, seen = None, False, set(order)
    reader = None  # the input section of the instruction that makes the accesses that follow
    # The input section of the build's own code that ran last: when a library's code (memcmp,
    # the C++ library's string copies) reads a merged constant, its caller passed it.
    caller = None

    def find(address):
        i = bisect.bisect_right(starts, address) - 1
        if i < 0 or address >= sections[i][0] + sections[i][1]:
            return None
        return i

    with open(log) as f:
        for line in f:
            if base is None:
                if 'Reading syms from ' + binary in line:
                    reading = True
                m = re.search(r'svma 0x([0-9a-f]+), avma 0x([0-9a-f]+)', line)
                if reading and m:
                    base = int(m.group(2), 16) - int(m.group(1), 16)
                continue
            if len(line) < 4 or line[0] not in ' I' or line[1] not in 'ILSM ':
                continue
            m = re.match(r'^[ I][ LSM]\s*([0-9a-f]+),', line)
            if not m:
                continue
            address = int(m.group(1), 16) - base
            i = find(address)
            if line[0] == 'I':
                reader = i
                if i is not None and sections[i][2] == '.text' and own(sections[i][4]):
                    caller = i
            if i is None:
                continue
            section = sections[i]
            who = caller if reader is None or not own(sections[reader][4]) else reader
            if (line[0] != 'I' and who is not None and MERGED.match(section[3]) and
                    sections[who][2] == '.text' and sections[who][4] != section[4]):
                # The copy read is another object's: what moves the reader's copy along is the
                # reader's own section of that kind (the copy read stays where it is, out of
                # the ordered part, when only its keeper is ordered). A library's code (memcmp,
                # the C++ library's string copies) reads what its caller gives it, which the
                # caller may have had from elsewhere: both the caller's section and the keeper
                # move.
                mine = (section[2], section[3], sections[who][4])
                if mine not in seen:
                    seen.add(mine)
                    order.append(mine)
                if who == reader:
                    continue
            if i in seen:
                continue
            seen.add(i)
            order.append(i)
    if base is None:
        sys.exit('valgrind did not say where it loaded ' + binary)


def pattern(section):
    """The linker script's pattern for one input section."""
    _, _, _, name, file = section
    if not SHARED_NAMES.match(name):
        return '*(%s)' % name
    m = re.match(r'^(.*)\((.*)\)$', file)
    if m:  # a member of an archive
        return '*%s:%s(%s)' % (os.path.basename(m.group(1)), m.group(2), name)
    # an object of the build, named by its path below the build directory's target folders
    rel = file.split('.dir/', 1)[-1] if '.dir/' in file else os.path.basename(file)
    return '*%s(%s)' % (rel, name)


def trace_once(build):
    """(kind, pattern, size) of every input section the scripts touch in the program as it links
    now, in the order they are first touched."""
    with tempfile.TemporaryDirectory() as tmp:
        binary, link_map = link_with_map(build, tmp)
        sections = input_sections(link_map)
        order = []
        for script in (HELLO, TYPICAL):
            touched(binary, script, tmp, sections, order)
    return [(sections[i][2], pattern(sections[i]), sections[i][1]) if isinstance(i, int) else
            (i[0], pattern((0, 0, i[0], i[1], i[2])), 0) for i in order]


def write_order(chosen):
    """Writes the linker script for the (kind, pattern, size) list; returns the counts."""
    lines = ['/* Generated by tools/gen-startup-order.py: the code and data a short script touches,',
             '   placed first. */']
    counts = []
    for kind, out in KINDS.items():
        mine = [c for c in chosen if c[0] == kind]
        if kind == '.bss':
            mine = ([c for c in mine if c[2] <= LARGE_BSS] + [c for c in mine if c[2] > LARGE_BSS])
        patterns, seen = [], set()
        if kind == '.text':
            # The entry code first: it runs first and calls _init, at the start of the code
            # segment, which then comes in with the same page fault. Then the static
            # constructors, which all run at start.
            entry = [c[1] for c in mine if re.match(r'^\*(S?crt1|crti|crtbeginS?)\.o\(', c[1])]
            patterns += entry
            seen.update(entry)
            patterns.append('*(.text.startup .text.startup.*)')
        for c in mine:
            if c[1] not in seen:
                seen.add(c[1])
                patterns.append(c[1])
        counts.append('%d %s' % (len(patterns), kind))
        lines += ['SECTIONS', '{', '  %s%s :' % (out, ' (NOLOAD)' if kind == '.bss' else ''), '  {']
        lines += ['    ' + p for p in patterns]
        lines += ['  }', '}', 'INSERT BEFORE %s;' % kind]
    lines.append('')
    with open(os.path.join(ROOT, 'cmake/startup-order.ld'), 'w') as f:
        f.write('\n'.join(lines))
    return counts


# Links and traces at most this many times in all (see main).
PASSES = 3


def main():
    build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build'))
    # Identical constants and strings are merged at link time, and the copy that stays is the one
    # in whichever object the linker meets first: once the order has moved objects, a read can
    # land on a copy in another object, outside the ordered part. So the program is linked and
    # traced again with the new order, and what it then touches is added after the rest.
    chosen = trace_once(build)
    counts = write_order(chosen)
    for _ in range(PASSES - 1):
        known = {c[1] for c in chosen}
        added = [c for c in trace_once(build) if c[1] not in known]
        if not added:
            break
        chosen += added
        counts = write_order(chosen)
        print('added on a further pass: %d' % len(added))
    print('input sections: ' + ', '.join(counts))


if __name__ == '__main__':
    main()
