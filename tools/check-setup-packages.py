#!/usr/bin/env python3
"""Checks that tools/setup.sh installs everything the build and the tests use on this machine.

A package that happens to be installed here but is missing from the script's list builds and
passes here, then fails on a fresh Debian 12. So each of these must belong to a package that the
script installs, directly or as a dependency, or to the base system every Debian has (Essential
or Priority required):
- every system header the build included (from Ninja's dependency log);
- every shared library the morvith binary loads: those it is linked with (ldd), those its code
  opens by name on first use (the library names written in the binary, found through the
  loader's cache, with what they are linked with), and those it is seen to load while it runs
  the golden cases of the library modules (the dynamic loader's own report, LD_DEBUG);
- every program the tests call: tools/test-tools.txt lists them, and every program that a test
  script, a test's Python code, a unit test's shell command or a golden script's exec call names
  must be on that list;
- every Python module that a test's Python code imports (as the system python3 finds it).

    check-setup-packages.py [--setup FILE] [--tools FILE] BUILD_DIR MORVITH

--setup and --tools read another package list or tool list in place of tools/setup.sh and
tools/test-tools.txt (the check's own tests remove an entry and see it fail). Exits 0 when all
is covered, 1 with one line per stray use otherwise, 77 (skipped) where there is no dpkg to ask.
"""
import argparse
import ast
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
SYSTEM_PYTHON = "/usr/bin/python3"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Words a shell runs without a program.
SHELL_WORDS = set("""
    ! [[ ]] { } ( ) case esac do done elif else fi for function if in select then until while
    time coproc alias bg bind break builtin caller cd command compgen complete compopt continue
    declare dirs disown echo enable eval exec exit export false fc fg getopts hash help history
    jobs kill let local logout mapfile popd printf pushd pwd read readarray readonly return set
    shift shopt source suspend test times trap true type typeset ulimit umask unalias unset
    wait . : [
""".split())
# Programs that run the command after them (their options and counts come first).
WRAPPERS = {"env", "timeout", "setsid", "xargs", "exec", "command", "nohup", "nice", "stdbuf",
            "setpriv", "sudo", "time", "flock"}
# The golden cases whose runs show the libraries the modules open while they work.
LIBRARY_CASE_AREAS = ["library", "db"]


def read_list(path, section=None):
    """The words of a list file (comments after "#"), or of a packages=( ... ) list."""
    text = open(path, encoding="utf-8").read()
    if section:
        body = re.search(r"^%s=\((.*?)^\)" % section, text, re.S | re.M)
        if not body:
            sys.exit(f"check-setup-packages: no {section}=( ... ) list in {path}")
        text = body.group(1)
    names = []
    for line in text.splitlines():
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


# ---- Headers and libraries ---------------------------------------------------------------------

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
    """The shared libraries the loader maps for the file at start (ldd)."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return {m.group(1) for m in re.finditer(r"=> (/\S+)", out)}


def loader_cache():
    """Library name -> path, from the dynamic loader's cache (the names dlopen finds)."""
    out = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True,
                         env={"PATH": SYSTEM_PATH}).stdout
    cache = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) \((.*?)\) => (\S+)", line)
        if not m:
            continue
        # The 64-bit copy where a 32-bit one is installed beside it.
        if m.group(1) not in cache or "64" in m.group(2):
            cache[m.group(1)] = m.group(3)
    return cache


def named_libraries(binary):
    """Library names written in the file: a name handed to dlopen is one of them."""
    data = open(binary, "rb").read()
    return sorted({m.group(0).decode() for m in
                   re.finditer(rb"lib[\w+-]+(?:\.[\w+-]+)*?\.so(?:\.[0-9]+)*", data)})


def libraries_opened_by_name(binary, problems):
    """Each library the binary names, found as dlopen finds it, with what it is linked with."""
    cache = loader_cache()
    found = {}
    for name in named_libraries(binary):
        path = cache.get(name)
        if path is None:
            problems.append(f"library {name}: named in {os.path.basename(binary)} (opened at run "
                            "time), not installed here")
            continue
        found[path] = f"library {name} ({path}, opened at run time)"
        for dep in linked_libraries(path):
            found.setdefault(dep, f"library {dep} (needed by {name})")
    return found


def libraries_seen_loading(binary):
    """The libraries the binary loads while it runs the golden cases of the library modules, as
    the dynamic loader reports them."""
    cases = []
    for area in LIBRARY_CASE_AREAS:
        for out in sorted(glob.glob(os.path.join(ROOT, "tests", "golden", area, "*.out"))):
            case = out[:-4]
            if os.path.exists(case + ".mrv") or os.path.isdir(case):
                cases.append(case)
    binary = os.path.realpath(binary)
    found = {}
    with tempfile.TemporaryDirectory(prefix="morvith-setup-check.") as tmp:
        env = dict(os.environ, LD_DEBUG="libs,files", LD_DEBUG_OUTPUT=os.path.join(tmp, "ld"))

        def run(case):
            subprocess.run(["bash", os.path.join(ROOT, "tools", "run-golden.sh"), binary, case,
                            "vm"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=300)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            list(pool.map(run, cases))
        for log in glob.glob(os.path.join(tmp, "ld.*")):
            text = open(log, encoding="utf-8", errors="replace").read()
            # Only the binary's own processes (the runner's shells and tools log too).
            if f"needed by {binary} " not in text and f"loaded by {binary} " not in text:
                continue
            for m in re.finditer(r"calling init: (/\S+)", text):
                found.setdefault(m.group(1), f"library {m.group(1)} (loaded while running "
                                             "the library modules' golden cases)")
    return found


# ---- Programs the tests call -------------------------------------------------------------------

def shell_commands(text):
    """(command, line number) for each program a shell text runs: the first word of each simple
    command, also inside $( ) and after wrappers such as env or timeout. Quoted text is no
    command (a quoted $( ) is), and heredoc bodies are left out. Returns the commands and the
    names of the functions the text defines."""
    commands, functions = [], set()
    for line, number in _logical_lines(text):
        for cmd in _commands_of(line, functions):
            commands.append((cmd, number))
    return commands, functions


def _substitution_end(text, i):
    """The index of the ")" that closes the "$(" at i (or the end of the text)."""
    depth, j = 0, i
    while j < len(text):
        if text.startswith("$(", j):
            depth += 1
            j += 2
            continue
        if text[j] == ")":
            depth -= 1
            if depth == 0:
                return j
        j += 1
    return j


def _logical_lines(text):
    """(line, first line number) for each command line of a shell text: quoted text blanked
    (command substitutions in double quotes kept), comments dropped, continued lines joined,
    heredoc bodies skipped."""
    out, cur, quote, number, start = [], [], None, 1, 1
    heredocs, raw_start = [], 0
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if quote == "'":
            if c == "'":
                quote = None
            number += c == "\n"
            cur.append(c if c == "'" else " ")
            i += 1
            continue
        if quote == '"':
            if c == "\\":
                cur.append("  ")
                i += 2
                continue
            if c == '"':
                quote = None
                cur.append(c)
            elif text.startswith("$(", i):
                j = _substitution_end(text, i)
                inner = text[i + 2:j]
                number += inner.count("\n")
                cur.append(";" + ";".join(line for line, _ in _logical_lines(inner)) + ";")
                i = j + 1
                continue
            else:
                number += c == "\n"
                cur.append(" ")
            i += 1
            continue
        if c == "\\" and text.startswith("\n", i + 1):
            cur.append(" ")
            number += 1
            i += 2
            continue
        if c == "\\":
            cur.append("  ")
            i += 2
            continue
        if c in "'\"":
            quote = c
            cur.append(c)
            i += 1
            continue
        if c == "#" and (not cur or cur[-1] in " \t;|&("):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "\n":
            line = "".join(cur)
            out.append((line, start))
            heredocs += re.findall(r"<<-?\s*['\"]?([A-Za-z_]\w*)['\"]?", text[raw_start:i])
            cur = []
            i += 1
            number += 1
            # Heredoc bodies, up to their terminator lines; a body that is itself a shell
            # script (it starts with a shell's #! line) is read as one.
            body, body_start = [], number
            while heredocs and i < n:
                end = text.find("\n", i)
                body_line = text[i:] if end < 0 else text[i:end]
                i = n if end < 0 else end + 1
                number += 1
                if body_line.strip() == heredocs[0]:
                    heredocs.pop(0)
                    if body and re.match(r"#!\s*/(usr/)?bin/(env )?(ba)?sh\b", body[0]):
                        out += [(line, body_start + k - 1)
                                for line, k in _logical_lines("\n".join(body))]
                    body, body_start = [], number
                else:
                    body.append(body_line)
            start, raw_start = number, i
            continue
        cur.append(c)
        i += 1
    if cur:
        out.append(("".join(cur), start))
    return out


def _commands_of(line, functions):
    m = re.match(r"\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\s*\)", line)
    if m:
        functions.add(m.group(1))
        line = line[m.end():]
    # Command separators: pipes, lists, groups, substitutions.
    segments = re.split(r"\|\||&&|[|;&(){}`]|\$\(|\bthen\b|\bdo\b|\belse\b|\belif\b|\bif\b|"
                        r"\bwhile\b|\buntil\b|!", line)
    found = []
    for segment in segments:
        words = segment.split()
        # A case label, a loop header or a test: no command here.
        if not words or words[0] in ("for", "case", "in", "[[", "[", "esac", "select"):
            continue
        i = 0
        wrapped = False
        while i < len(words):
            w = words[i]
            if re.match(r"^[A-Za-z_]\w*(\[.*\])?\+?=", w) or re.match(r"^\d*[<>]", w) or \
                    w in ("]]", "fi", "done", "esac"):
                i += 1
                continue
            if wrapped and (w.startswith("-") or re.match(r"^[\d.]+[smhd]?$", w)):
                i += 1
                # An option that takes a value (timeout -s KILL, xargs -I {}, env -u NAME).
                if w in ("-s", "-k", "-I", "-u", "-n", "-P", "-d", "--signal", "--kill-after"):
                    i += 1
                continue
            name = os.path.basename(w) if w.startswith("/") else w
            if not re.match(r"^[A-Za-z][\w.+-]*$", name):
                break
            found.append(name)
            if name not in WRAPPERS:
                break
            wrapped = True
            i += 1
    return found


def python_uses(path):
    """(imported top-level modules, programs run) of a Python text, with line numbers."""
    try:
        tree = ast.parse(open(path, encoding="utf-8").read(), path)
    except SyntaxError as e:
        return [], [], f"{os.path.relpath(path, ROOT)}: cannot be read as Python ({e.msg})"
    return (*_python_uses_of(tree), None)


RUNNERS = ("run", "Popen", "call", "check_call", "check_output", "run_measured")


def _python_runners(tree):
    """The functions of the text that hand a parameter on as the command of a subprocess call."""
    runners = set()
    for fn in ast.walk(tree):
        if not isinstance(fn, ast.FunctionDef):
            continue
        params = {a.arg for a in fn.args.args}
        for node in ast.walk(fn):
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and \
                    node.func.attr in RUNNERS and node.args and \
                    isinstance(node.args[0], ast.Name) and node.args[0].id in params:
                runners.add(fn.name)
    return runners


def _python_uses_of(tree):
    modules, programs = [], []
    runners = set(RUNNERS) | _python_runners(tree)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            modules += [(a.name.split(".")[0], node.lineno) for a in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            modules.append((node.module.split(".")[0], node.lineno))
        elif isinstance(node, ast.Call) and node.args:
            func = node.func
            fname = func.attr if isinstance(func, ast.Attribute) else \
                func.id if isinstance(func, ast.Name) else ""
            first = node.args[0]
            if fname in runners and isinstance(first, (ast.List, ast.Tuple)) and first.elts and \
                    isinstance(first.elts[0], ast.Constant) and \
                    isinstance(first.elts[0].value, str):
                programs.append((os.path.basename(first.elts[0].value), node.lineno))
            elif fname == "which" and isinstance(first, ast.Constant) and \
                    isinstance(first.value, str):
                programs.append((first.value, node.lineno))
            elif fname in ("system", "popen", "getoutput") and isinstance(first, ast.Constant) \
                    and isinstance(first.value, str):
                programs += [(c, node.lineno) for c, _ in shell_commands(first.value)[0]]
    return modules, programs


def embedded_python(text):
    """Python texts inside a shell script: python3 -c '...' and python3 - <<EOF bodies."""
    out = []
    for m in re.finditer(r"(?:python3?|\$\{?python\}?)\"?\s+(?:-\w+\s+)*-c\s+'([^']*)'", text):
        out.append(m.group(1))
    heredoc = r"(?:python3?|\$\{?python\}?)\"?[^\n]*<<-?\s*['\"]?(\w+)['\"]?\n(.*?)\n\1\n"
    for m in re.finditer(heredoc, text, re.S):
        out.append(m.group(2))
    return out


def test_files(*patterns):
    files = set()
    for pattern in patterns:
        files.update(glob.glob(os.path.join(ROOT, pattern), recursive=True))
    return sorted(f for f in files if os.path.isfile(f))


def programs_and_modules_of_tests(problems):
    """Every program the tests run, and every Python module they import: {name: first use}."""
    programs, modules = {}, {}

    def add(table, name, where):
        table.setdefault(name, where)

    functions = set()
    shell_uses = []
    # The test scripts, and the runners CTest starts them with.
    for path in test_files("tests/**/*.sh", "tools/run-golden.sh", "tools/check-*.sh",
                           "bench/smoke.sh"):
        text = open(path, encoding="utf-8", errors="replace").read()
        rel = os.path.relpath(path, ROOT)
        commands, defined = shell_commands(text)
        functions |= defined
        shell_uses += [(c, f"{rel}:{n}") for c, n in commands]
        for snippet in embedded_python(text):
            try:
                mods, progs = _python_uses_of(ast.parse(snippet))
            except SyntaxError:
                continue
            for name, _ in mods:
                add(modules, name, rel)
            for name, _ in progs:
                add(programs, name, rel)
    for name, where in shell_uses:
        if name not in functions:
            add(programs, name, where)
    for path in test_files("tests/**/*.py", "tools/*.py"):
        rel = os.path.relpath(path, ROOT)
        mods, progs, error = python_uses(path)
        if error:
            problems.append(error)
        for name, line in mods:
            add(modules, name, f"{rel}:{line}")
        for name, line in progs:
            add(programs, name, f"{rel}:{line}")
    # Shell commands of the unit tests: string literals handed to system() or popen(), and
    # literals that begin as a command line does (a name, a blank and an option).
    for path in test_files("tests/unit/**/*.cc", "tests/unit/**/*.h"):
        rel = os.path.relpath(path, ROOT)
        text = open(path, encoding="utf-8", errors="replace").read()
        for m in re.finditer(r"\b(?:system|popen)\(\(?\s*\"([^\"]*)\"|\"([a-z][\w.+-]*) -", text):
            line = text.count("\n", 0, m.start()) + 1
            names = [c for c, _ in shell_commands(m.group(1))[0]] if m.group(1) else [m.group(2)]
            for name in names:
                add(programs, name, f"{rel}:{line}")
    # Programs golden scripts start through the exec module.
    for path in test_files("tests/golden/**/*.mrv"):
        rel = os.path.relpath(path, ROOT)
        text = open(path, encoding="utf-8", errors="replace").read()
        for m in re.finditer(r"exec\.(\w+)\(\s*\"((?:[^\"\\]|\\.)*)\"", text):
            line = text.count("\n", 0, m.start()) + 1
            if m.group(1).startswith("Shell"):
                names = [c for c, _ in shell_commands(m.group(2).replace('\\"', '"'))[0]]
            else:
                names = [os.path.basename(m.group(2))]
            for name in names:
                add(programs, name, f"{rel}:{line}")
    return programs, modules


def local_modules():
    """Names of the Python modules the repository holds itself (test helpers)."""
    return {os.path.splitext(os.path.basename(p))[0] for p in test_files("**/*.py")}


def module_files(names):
    """Module name -> the file the system python3 imports it from ("" when built in, None when
    it finds none)."""
    code = ("import importlib.util, sys\n"
            "for n in sys.argv[1:]:\n"
            "    try:\n"
            "        s = importlib.util.find_spec(n)\n"
            "    except Exception:\n"
            "        s = None\n"
            "    o = '-' if s is None else (s.origin if s.origin and s.has_location else '')\n"
            "    print(n + '\\t' + o)\n")
    out = subprocess.run([SYSTEM_PYTHON, "-I", "-c", code] + sorted(names), capture_output=True,
                         text=True, check=True).stdout
    files = {}
    for line in out.splitlines():
        name, origin = line.split("\t", 1)
        files[name] = None if origin == "-" else origin
    return files


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--setup", default=os.path.join(ROOT, "tools", "setup.sh"))
    parser.add_argument("--tools", default=os.path.join(ROOT, "tools", "test-tools.txt"))
    parser.add_argument("build_dir")
    parser.add_argument("binary")
    args = parser.parse_args()
    if not shutil.which("dpkg") or not shutil.which("dpkg-query"):
        print("no dpkg here: nothing to check")
        return 77
    covered = installed_closure(read_list(args.setup, "packages"))
    problems = []
    uses = {}  # path -> what

    for header in build_headers(args.build_dir):
        uses.setdefault(header, "header " + header)
    for lib in sorted(linked_libraries(args.binary)):
        uses.setdefault(lib, "library " + lib)
    for path, what in sorted(libraries_opened_by_name(args.binary, problems).items()):
        uses.setdefault(path, what)
    for path, what in sorted(libraries_seen_loading(args.binary).items()):
        uses.setdefault(path, what)

    listed = read_list(args.tools)
    shown_tools = os.path.relpath(args.tools, ROOT)
    if shown_tools.startswith(".."):
        shown_tools = args.tools
    programs, modules = programs_and_modules_of_tests(problems)
    for name, where in sorted(programs.items()):
        if name in SHELL_WORDS or name in listed:
            continue
        # Only programs this machine has: one it lacks fails the test here already.
        if shutil.which(name, path=SYSTEM_PATH):
            problems.append(f"test tool {name} (run by {where}): not listed in {shown_tools}")
    for tool in listed:
        # The system's copy: the one a fresh machine has (ours may put others first on PATH).
        path = shutil.which(tool, path=SYSTEM_PATH)
        if path is None:
            problems.append(f"test tool {tool}: not installed (add its package to tools/setup.sh)")
        else:
            uses.setdefault(path, f"test tool {tool} ({path})")

    ours = local_modules()
    wanted = {name for name in modules if name not in ours}
    for name, origin in sorted(module_files(wanted).items()):
        if origin is None:
            problems.append(f"python module {name} (imported by {modules[name]}): "
                            "not installed for /usr/bin/python3")
        elif origin:
            uses.setdefault(origin, f"python module {name} (imported by {modules[name]}, "
                                    f"{origin})")

    owner = owners(list(uses))
    for path, what in uses.items():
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
    print(f"ok: {len(uses)} headers, libraries, tools and python modules come from packages "
          "tools/setup.sh installs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
