#!/usr/bin/env python3
"""Checks that tools/setup.sh installs everything the build and the tests use on this machine.

A package that happens to be installed here but is missing from the script's list builds and
passes here, then fails on a fresh Debian 12. So every system header the build included (from
Ninja's dependency log), every shared library the morvith binary loads (ldd) and every program
the tests call (tools/test-tools.txt) must belong to a package that the script installs, directly
or as a dependency, or to the base system every Debian has (Essential or Priority required).

    check-setup-packages.py BUILD_DIR MORVITH

Exits 0 when all is covered, 1 with one line per stray file otherwise, 77 (skipped) where there
is no dpkg to ask.
"""
import os
import re
import shutil
import subprocess
import sys

SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def setup_packages():
    """The package names of the packages=( ... ) list in tools/setup.sh."""
    text = open(os.path.join(ROOT, "tools", "setup.sh"), encoding="utf-8").read()
    body = re.search(r"^packages=\((.*?)^\)", text, re.S | re.M)
    if not body:
        sys.exit("check-setup-packages: no packages=( ... ) list in tools/setup.sh")
    names = []
    for line in body.group(1).splitlines():
        names += line.split("#", 1)[0].split()
    return names


def dependency_names(field):
    """Each dependency of a Depends-like field as the list of its alternatives' names."""
    groups = []
    for group in field.split(","):
        alternatives = []
        for alt in group.split("|"):
            alt = re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", alt).strip()
            if alt:
                alternatives.append(alt.split(":", 1)[0])
        if alternatives:
            groups.append(alternatives)
    return groups


def installed_closure(roots):
    """The installed packages that the roots and the base system bring, with their dependencies."""
    out = subprocess.run(
        ["dpkg-query", "-W", "-f",
         "${Package}\t${db:Status-Abbrev}\t${Essential}\t${Priority}\t${Provides}\t"
         "${Pre-Depends}\t${Depends}\n"],
        capture_output=True, text=True, check=True).stdout
    deps, providers, base = {}, {}, []
    for line in out.splitlines():
        name, status, essential, priority, provides, pre, depends = (line.split("\t") + [""] * 7)[:7]
        if not status.startswith("ii"):
            continue
        deps.setdefault(name, []).extend(dependency_names(pre) + dependency_names(depends))
        for group in dependency_names(provides):
            for virtual in group:
                providers.setdefault(virtual, set()).add(name)
        if essential == "yes" or priority == "required":
            base.append(name)
    seen = set()
    todo = [n for n in roots if n in deps or n in providers] + base
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for group in deps.get(name, []):
            for alt in group:
                todo.extend([alt] if alt in deps else sorted(providers.get(alt, ())))
    return seen


def owners(paths):
    """Maps each path to the packages dpkg says own it (also under its /usr-merged twin)."""
    candidates = {}
    for path in paths:
        forms = {path, os.path.realpath(path)}
        for form in list(forms):
            for a, b in (("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/"), ("/usr/lib/", "/lib/")):
                if form.startswith(a):
                    forms.add(b + form[len(a):])
                elif form.startswith(b):
                    forms.add(a + form[len(b):])
        candidates[path] = forms
    asked = sorted(set().union(*candidates.values())) if candidates else []
    found = {}
    for i in range(0, len(asked), 5000):
        out = subprocess.run(["dpkg", "-S"] + asked[i:i + 5000], capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            if line.startswith("diversion by") or ": " not in line:
                continue
            pkgs, path = line.split(": ", 1)
            found.setdefault(path, set()).update(p.strip().split(":", 1)[0]
                                                 for p in pkgs.split(","))
    return {path: set().union(*(found.get(f, set()) for f in forms))
            for path, forms in candidates.items()}


def build_headers(build_dir):
    """System headers that the build included, from Ninja's dependency log."""
    ninja = shutil.which("ninja")
    if not ninja or not os.path.exists(os.path.join(build_dir, ".ninja_deps")):
        return []
    out = subprocess.run([ninja, "-C", build_dir, "-t", "deps"], capture_output=True,
                         text=True).stdout
    return sorted({line.strip() for line in out.splitlines()
                   if line.startswith(" ") and line.strip().startswith("/usr/")})


def linked_libraries(binary):
    out = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    return sorted({m.group(1) for m in re.finditer(r"=> (/\S+)", out)})


def test_tools():
    names = []
    for line in open(os.path.join(ROOT, "tools", "test-tools.txt"), encoding="utf-8"):
        names += line.split("#", 1)[0].split()
    return names


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build_dir, binary = sys.argv[1], sys.argv[2]
    if not shutil.which("dpkg") or not shutil.which("dpkg-query"):
        print("no dpkg here: nothing to check")
        return 77
    covered = installed_closure(setup_packages())
    problems = []
    uses = []  # (what, path)
    for header in build_headers(build_dir):
        uses.append(("header " + header, header))
    for lib in linked_libraries(binary):
        uses.append(("library " + lib, lib))
    for tool in test_tools():
        # The system's copy: the one a fresh machine has (ours may put others first on PATH).
        path = shutil.which(tool, path=SYSTEM_PATH)
        if path is None:
            problems.append(f"test tool {tool}: not installed (add its package to tools/setup.sh)")
        else:
            uses.append((f"test tool {tool} ({path})", path))
    owner = owners([path for _, path in uses])
    for what, path in uses:
        pkgs = owner[path]
        if not pkgs:
            problems.append(f"{what}: no Debian package owns it")
        elif not pkgs & covered:
            problems.append(f"{what}: from {', '.join(sorted(pkgs))}, "
                            "which tools/setup.sh does not install")
    for line in problems:
        print(line)
    if problems:
        return 1
    print(f"ok: {len(uses)} headers, libraries and tools come from packages tools/setup.sh installs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
