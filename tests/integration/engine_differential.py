#!/usr/bin/env python3
"""Both engines, and the bytecode engine without its optimizer, give the same output for random
well-typed programs.

The generator writes programs within the part of the language where the engines must agree:
integer, float, string and boolean arithmetic and comparisons (integers against floats only
ordered, never tested for equality), arrays read and written in bounds, maps with string keys,
structs read field by field, methods (recursive ones too), functions calling earlier functions,
bounded recursion, closures made outside loops, if/else, switch, counting and condition loops with
break and continue, and for-in over arrays and maps. Nothing prints while a print statement's
arguments are evaluated, no run-time error happens, and no closure captures a variable declared
inside a loop (where the engines are allowed to differ).

Usage: engine_differential.py MORVITH [--seeds FIRST:COUNT] [--keep DIR]
Without --seeds the fixed list below runs (what CI runs); DIFF_SEEDS=FIRST:COUNT in the environment
does the same as --seeds. A disagreement prints the seed and the differing outputs, and --keep
writes every failing program to DIR.
"""
import os
import random
import subprocess
import sys
import tempfile

# The seeds CI runs: fixed, so a failure names a program anyone can generate again.
CI_SEEDS = list(range(1, 61))

INT, FLOAT, STRING, BOOL, ARRAY, MAP = "int", "float64", "string", "bool", "array", "map"
SCALARS = (INT, FLOAT, STRING, BOOL)
# An integer parameter that bounds a recursion: its argument is always a small literal (the
# bytecode engine allows 64 call frames).
DEPTH = "depth"
ARRAY_PARAM = "array parameter"


class Scope:
    """Variables visible at a point of the program, by type."""

    def __init__(self, parent=None):
        self.parent = parent
        self.vars = []  # (name, type)

    def all(self, kind=None):
        out = []
        s = self
        while s is not None:
            out.extend(v for v in s.vars if kind is None or v[1] == kind)
            s = s.parent
        return out


class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.counter = 0
        self.structs = []  # (name, [(field, type)])
        self.methods = []  # (struct name, method name, param types, return type)
        self.functions = []  # (name, param types, return type)
        self.in_loop = 0
        self.loop_vars = set()  # names a closure must not capture (declared inside a loop)
        self.in_switch = 0
        self.closures = []  # called only where a printed value goes (the checker types them any)

    def fresh(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    # ---- expressions ----

    def literal(self, kind):
        r = self.r
        if kind == INT:
            n = r.choice([0, 1, 2, 3, 7, 10, 42, 100, 1000, 65537, 2**31, 2**53 + 1, 2**62,
                          r.randint(-50, 50)])
            return f"({n})" if n < 0 else str(n)
        if kind == FLOAT:
            return r.choice(["0.5", "1.5", "2.0", "0.1", "3.25", "100.0", "0.001", "10000000000.0",
                             "9007199254740992.0", "(-2.5)"])
        if kind == STRING:
            return '"' + r.choice(["", "a", "ab", "hello", "x y", "Zz", "42", "mixed Case"]) + '"'
        return r.choice(["true", "false"])

    def var(self, scope, kind):
        options = scope.all(kind)
        if not options:
            return None
        return self.r.choice(options)[0]

    def expr(self, scope, kind, depth=0):
        r = self.r
        if depth >= 3 or r.random() < 0.25:
            v = self.var(scope, kind)
            if v is not None and r.random() < 0.7:
                return v
            return self.literal(kind)
        if kind == INT:
            return self.int_expr(scope, depth)
        if kind == FLOAT:
            return self.float_expr(scope, depth)
        if kind == STRING:
            return self.string_expr(scope, depth)
        return self.bool_expr(scope, depth)

    def call(self, scope, kind, depth):
        fns = [f for f in self.functions if f[2] == kind]
        if not fns:
            return None
        name, params, _ = self.r.choice(fns)
        args = ", ".join(self.arg(scope, p, depth + 1) for p in params)
        return f"{name}({args})"

    def arg(self, scope, kind, depth):
        if kind == DEPTH:
            return str(self.r.randint(0, 20))
        if kind == ARRAY:
            return self.var(scope, ARRAY) or "[1, 2, 3]"
        return self.expr(scope, kind, depth)

    def field(self, scope, kind):
        options = []
        for name, t in scope.all():
            for sname, fields in self.structs:
                if t == sname:
                    options.extend(f"{name}.{f}" for f, ft in fields if ft == kind)
        return self.r.choice(options) if options else None

    def method_call(self, scope, kind, depth):
        options = []
        for name, t in scope.all():
            for sname, mname, params, ret in self.methods:
                if t == sname and ret == kind:
                    options.append((name, mname, params))
        if not options:
            return None
        name, mname, params = self.r.choice(options)
        args = ", ".join(self.arg(scope, p, depth + 1) for p in params)
        return f"{name}.{mname}({args})"

    def int_expr(self, scope, depth):
        r = self.r
        a = lambda: self.expr(scope, INT, depth + 1)
        choice = r.randint(0, 14)
        if choice <= 3:
            return f"({a()} {r.choice(['+', '-', '*'])} {a()})"
        if choice == 4:
            return f"({a()} {r.choice(['/', '%'])} ({a()} % 7 + 8))"
        if choice == 5:
            return f"({a()} {r.choice(['&', '|', '^'])} {a()})"
        if choice == 6:
            return f"({a()} {r.choice(['<<', '>>'])} {r.randint(0, 63)})"
        if choice == 7:
            return f"(-({a()}))" if r.random() < 0.5 else f"(~({a()}))"
        if choice == 8:
            arr = self.var(scope, ARRAY)
            if arr:
                return f"{arr}[({a()} % len({arr}) + len({arr})) % len({arr})]"
            return f"len({self.expr(scope, STRING, depth + 1)})"
        if choice == 9:
            m = self.var(scope, MAP)
            return f"len({m})" if m else a()
        if choice == 10:
            return self.call(scope, INT, depth) or a()
        if choice == 11:
            return f"({a()} * {a()})"
        if choice == 12:
            return self.call(scope, INT, depth) or a()
        if choice == 13:
            p = self.var(scope, ARRAY_PARAM)
            return f"len({p})" if p else f"len({self.expr(scope, STRING, depth + 1)})"
        return f"({a()} </ ({a()} % 5 + 6))"

    def float_expr(self, scope, depth):
        r = self.r
        f = lambda: self.expr(scope, FLOAT, depth + 1)
        choice = r.randint(0, 7)
        if choice <= 2:
            return f"({f()} {r.choice(['+', '-', '*'])} {f()})"
        if choice == 3:
            d = self.var(scope, FLOAT) or self.literal(FLOAT)
            return f"({f()} / ({d} * {d} + 1.0))"
        if choice == 4:
            return f"({self.expr(scope, INT, depth + 1)} * {f()})"
        if choice == 5:
            return self.call(scope, FLOAT, depth) or f()
        if choice == 6:
            return f"(-({f()}))"
        return f"({f()} + {self.expr(scope, INT, depth + 1)})"

    def string_expr(self, scope, depth):
        # One side of a concatenation is always a literal, so a text grows by a bounded amount
        # per statement run (doubling a text in a loop would never end).
        r = self.r
        s = lambda: self.expr(scope, STRING, depth + 1)
        choice = r.randint(0, 4)
        if choice <= 1:
            if r.random() < 0.5:
                return f"({s()} + {self.literal(STRING)})"
            return f"({self.literal(STRING)} + {s()})"
        if choice == 2:
            return self.call(scope, STRING, depth) or s()
        if choice == 3:
            return self.call(scope, STRING, depth) or s()
        return self.call(scope, STRING, depth) or s()

    def bool_expr(self, scope, depth):
        r = self.r
        choice = r.randint(0, 8)
        if choice <= 2:
            op = r.choice(["<", ">", "<=", ">=", "==", "!="])
            return f"({self.expr(scope, INT, depth + 1)} {op} {self.expr(scope, INT, depth + 1)})"
        if choice == 3:
            op = r.choice(["<", ">", "<=", ">="])
            return f"({self.expr(scope, FLOAT, depth + 1)} {op} {self.expr(scope, FLOAT, depth + 1)})"
        if choice == 4:
            # An integer against a float: ordered exactly, never tested for equality.
            op = r.choice(["<", ">", "<=", ">="])
            left, right = self.expr(scope, INT, depth + 1), self.expr(scope, FLOAT, depth + 1)
            if r.random() < 0.5:
                left, right = right, left
            return f"({left} {op} {right})"
        if choice == 5:
            op = r.choice(["==", "!="])
            return f"({self.expr(scope, STRING, depth + 1)} {op} {self.expr(scope, STRING, depth + 1)})"
        if choice == 6:
            return f"(not {self.expr(scope, BOOL, depth + 1)})"
        if choice == 7:
            op = r.choice(["and", "or"])
            return f"({self.expr(scope, BOOL, depth + 1)} {op} {self.expr(scope, BOOL, depth + 1)})"
        return self.call(scope, BOOL, depth) or self.literal(BOOL)

    # ---- statements ----

    def block(self, scope, indent, count, allow_print):
        lines = []
        for _ in range(count):
            lines.extend(self.statement(scope, indent, allow_print))
        return lines

    def declare(self, scope, indent, kind=None):
        r = self.r
        kind = kind or r.choice(SCALARS + (ARRAY, MAP))
        name = self.fresh("v")
        pad = "    " * indent
        if kind == ARRAY:
            elems = ", ".join(self.expr(scope, INT, 1) for _ in range(r.randint(1, 4)))
            line = f"{pad}{name} := [{elems}]"
        elif kind == MAP:
            elems = ", ".join(f'"k{i}": {self.expr(scope, INT, 1)}' for i in range(3))
            line = f"{pad}var {name} map[string]int = {{{elems}}}"
        elif r.random() < 0.5:
            line = f"{pad}var {name} {kind} = {self.expr(scope, kind)}"
        else:
            line = f"{pad}{name} := {self.expr(scope, kind)}"
        scope.vars.append((name, kind))
        if self.in_loop:
            self.loop_vars.add(name)
        return [line]

    def assignable(self, scope, kind):
        # Loop counters are never assigned (the loops must end).
        options = [n for n, t in scope.all(kind) if not n.startswith("i")]
        return self.r.choice(options) if options else None

    def statement(self, scope, indent, allow_print):
        r = self.r
        pad = "    " * indent
        choice = r.randint(0, 19)
        if choice <= 3:
            return self.declare(scope, indent)
        if choice <= 6:
            kind = r.choice(SCALARS)
            target = self.assignable(scope, kind)
            if target is None:
                return self.declare(scope, indent, kind)
            if kind == STRING and r.random() < 0.4:
                return [f"{pad}{target} += {self.literal(STRING)}"]
            if kind in (INT, FLOAT) and r.random() < 0.4:
                op = r.choice(["+=", "-=", "*="])
                return [f"{pad}{target} {op} {self.expr(scope, kind)}"]
            if kind == INT and r.random() < 0.2:
                return [f"{pad}{target}{r.choice(['++', '--'])}"]
            return [f"{pad}{target} = {self.expr(scope, kind)}"]
        if choice == 7:
            arr = self.var(scope, ARRAY)
            if arr is None:
                return self.declare(scope, indent, ARRAY)
            if r.random() < 0.5 and not self.in_loop:
                return [f"{pad}{arr} = append({arr}, {self.expr(scope, INT)})"]
            return [f"{pad}{arr}[({self.expr(scope, INT)} % len({arr}) + len({arr})) % len({arr})] = "
                    f"{self.expr(scope, INT)}"]
        if choice == 8:
            m = self.var(scope, MAP)
            if m is None:
                return self.declare(scope, indent, MAP)
            return [f'{pad}{m}["k{r.randint(0, 4)}"] = {self.expr(scope, INT)}']
        if choice == 9 and self.structs:
            sname, fields = r.choice(self.structs)
            holders = [n for n, t in scope.all() if t == sname]
            if holders:
                f, ft = r.choice(fields)
                return [f"{pad}{r.choice(holders)}.{f} = {self.expr(scope, ft)}"]
            name = self.fresh("s")
            values = ", ".join(f"{f}: {self.expr(scope, ft)}" for f, ft in fields)
            scope.vars.append((name, sname))
            if self.in_loop:
                self.loop_vars.add(name)
            return [f"{pad}{name} := {sname}{{{values}}}"]
        if choice == 10 and indent < 4:
            return self.if_statement(scope, indent, allow_print)
        if choice == 11 and indent < 4:
            return self.counting_loop(scope, indent, allow_print)
        if choice == 12 and indent < 4:
            return self.for_in(scope, indent, allow_print)
        if choice == 13 and indent < 4:
            return self.switch(scope, indent, allow_print)
        # Not inside a switch: there the engines may differ (break leaves the switch under --ast,
        # the loop on the bytecode engine).
        if choice == 14 and self.in_loop and not self.in_switch and r.random() < 0.5:
            return [f"{pad}if {self.expr(scope, BOOL)} {{", f"{pad}    {r.choice(['break', 'continue'])}",
                    f"{pad}}}"]
        if choice == 15 and indent < 4:
            return self.while_loop(scope, indent, allow_print)
        if allow_print:
            kinds = [r.choice(SCALARS) for _ in range(r.randint(1, 3))]
            args = ", ".join(self.expr(scope, k) for k in kinds)
            if r.random() < 0.15:
                m = self.var(scope, MAP) or self.var(scope, ARRAY)
                if m:
                    args += ", " + m
            if r.random() < 0.3:
                m = self.var(scope, MAP)
                if m:
                    args += f', {m}["k{r.randint(0, 4)}"]'
            if self.closures and r.random() < 0.3:
                args += f", {r.choice(self.closures)}({self.expr(scope, INT)})"
            if r.random() < 0.3:
                fld = self.field(scope, r.choice(SCALARS))
                if fld:
                    args += ", " + fld
            if r.random() < 0.4:
                call = self.method_call(scope, r.choice(SCALARS), 1)
                if call:
                    args += ", " + call
            return [f"{pad}fmt.Println({args})"]
        return self.declare(scope, indent, r.choice(SCALARS))

    def if_statement(self, scope, indent, allow_print):
        pad = "    " * indent
        lines = [f"{pad}if {self.expr(scope, BOOL)} {{"]
        lines += self.block(Scope(scope), indent + 1, self.r.randint(1, 3), allow_print)
        if self.r.random() < 0.3:
            lines.append(f"{pad}}} else if {self.expr(scope, BOOL)} {{")
            lines += self.block(Scope(scope), indent + 1, self.r.randint(1, 2), allow_print)
        if self.r.random() < 0.5:
            lines.append(f"{pad}}} else {{")
            lines += self.block(Scope(scope), indent + 1, self.r.randint(1, 2), allow_print)
        lines.append(f"{pad}}}")
        return lines

    def counting_loop(self, scope, indent, allow_print):
        pad = "    " * indent
        i = self.fresh("i")
        inner = Scope(scope)
        inner.vars.append((i, INT))
        self.in_loop += 1
        saved, self.in_switch = self.in_switch, 0
        body = self.block(inner, indent + 1, self.r.randint(1, 4), allow_print)
        self.in_switch = saved
        self.in_loop -= 1
        return [f"{pad}for {i} := 0; {i} < {self.r.randint(0, 6)}; {i}++ {{"] + body + [f"{pad}}}"]

    def while_loop(self, scope, indent, allow_print):
        pad = "    " * indent
        i = self.fresh("i")
        scope.vars.append((i, INT))
        inner = Scope(scope)
        self.in_loop += 1
        body = self.block(inner, indent + 1, self.r.randint(1, 3), allow_print)
        self.in_loop -= 1
        return ([f"{pad}{i} := 0", f"{pad}for {i} < {self.r.randint(1, 5)} {{", f"{pad}    {i}++"] + body +
                [f"{pad}}}"])

    def for_in(self, scope, indent, allow_print):
        r = self.r
        pad = "    " * indent
        inner = Scope(scope)
        self.in_loop += 1
        m = self.var(scope, MAP)
        if m and r.random() < 0.5:
            k, v = self.fresh("k"), self.fresh("x")
            inner.vars += [(k, STRING), (v, INT)]
            self.loop_vars.update((k, v))
            # A pass may change the value of a key later passes read.
            body = [f'{pad}    {m}["k{r.randint(0, 2)}"] = {v} + {self.expr(inner, INT)}']
            body += self.block(inner, indent + 1, r.randint(0, 3), allow_print)
            self.in_loop -= 1
            return [f"{pad}for {k}, {v} in {m} {{"] + body + [f"{pad}}}"]
        arr = self.var(scope, ARRAY) or "[3, 1, 2]"
        if r.random() < 0.5:
            i, v = self.fresh("i"), self.fresh("x")
            inner.vars += [(i, INT), (v, INT)]
            head = f"{pad}for {i}, {v} in {arr} {{"
        else:
            v = self.fresh("x")
            inner.vars.append((v, INT))
            head = f"{pad}for {v} in {arr} {{"
        body = self.block(inner, indent + 1, r.randint(1, 3), allow_print)
        self.in_loop -= 1
        return [head] + body + [f"{pad}}}"]

    def switch(self, scope, indent, allow_print):
        self.in_switch += 1
        try:
            return self.switch_lines(scope, indent, allow_print)
        finally:
            self.in_switch -= 1

    def switch_lines(self, scope, indent, allow_print):
        r = self.r
        pad = "    " * indent
        lines = [f"{pad}switch {self.expr(scope, INT)} % 4 {{"]
        values = list(range(-3, 4))
        r.shuffle(values)
        for _ in range(r.randint(1, 3)):
            case = [str(values.pop()) for _ in range(r.randint(1, 2))]
            lines.append(f"{pad}case {', '.join(case)} {{")
            lines += self.block(Scope(scope), indent + 1, r.randint(1, 2), allow_print)
            lines.append(f"{pad}}}")
        if r.random() < 0.5:
            lines.append(f"{pad}default {{")
            lines += self.block(Scope(scope), indent + 1, r.randint(1, 2), allow_print)
            lines.append(f"{pad}}}")
        lines.append(f"{pad}}}")
        return lines

    # ---- declarations ----

    def struct_decl(self):
        name = f"T{len(self.structs)}"
        fields = [(f"f{i}", self.r.choice(SCALARS)) for i in range(self.r.randint(1, 4))]
        self.structs.append((name, fields))
        lines = [f"type {name} struct {{"] + [f"    {f} {t}" for f, t in fields] + ["}", ""]
        return lines

    def method_decl(self, sname, fields):
        r = self.r
        mname = self.fresh("m")
        ret = r.choice(SCALARS)
        recursive = r.random() < 0.4
        scope = Scope()
        scope.vars.append(("self", sname))
        params = [INT]
        scope.vars.append(("n", INT))
        lines = [f"func (self {sname}) {mname}(n int) {ret} {{"]
        if recursive:
            # A recursive method with a loop of its own: the callee's locals must not leak into
            # the caller's.
            acc = self.fresh("a")
            i = self.fresh("i")
            lines += [f"    {acc} := 0",
                      f"    for {i} := 0; {i} < 2; {i}++ {{",
                      f"        if n > 0 and n < 6 {{",
                      f"            {acc} += len(fmt.Sprint(self.{mname}(n - 1)))",
                      f"        }}",
                      f"        {acc} += {i}",
                      f"    }}"]
            scope.vars.append((acc, INT))
        self.methods.append((sname, mname, params, ret))
        self.methods.pop()  # not callable from its own body except as above
        lines += self.block(scope, 1, r.randint(0, 3), False)
        lines.append(f"    return {self.expr(scope, ret)}")
        lines += ["}", ""]
        self.methods.append((sname, mname, params, ret))
        return lines

    def function_decl(self):
        r = self.r
        name = self.fresh("fn")
        ret = r.choice(SCALARS)
        params = [r.choice(SCALARS + (ARRAY,)) for _ in range(r.randint(0, 3))]
        scope = Scope()
        names = []
        for p in params:
            pn = self.fresh("p")
            names.append(f"{pn} {p}")
            # The checker types the elements of an "array" parameter as any: such a parameter is
            # only measured.
            scope.vars.append((pn, ARRAY_PARAM if p == ARRAY else p))
        lines = [f"func {name}({', '.join(names)}) {ret} {{"]
        lines += self.block(scope, 1, r.randint(0, 4), False)
        lines.append(f"    return {self.expr(scope, ret)}")
        lines += ["}", ""]
        self.functions.append((name, params, ret))
        return lines

    def recursive_decl(self):
        name = self.fresh("rec")
        scope = Scope()
        scope.vars += [("n", INT), ("acc", INT)]
        step = self.expr(scope, INT, 1)
        lines = [f"func {name}(n int, acc int) int {{",
                 "    if n <= 0 {",
                 "        return acc",
                 "    }",
                 f"    return {name}(n - 1, (acc * 31 + {step}) % 1000003)",
                 "}", ""]
        self.functions.append((name, [DEPTH, INT], INT))
        return lines

    def program(self):
        r = self.r
        lines = ["package main", "", 'import "fmt"', ""]
        for _ in range(r.randint(0, 2)):
            lines += self.struct_decl()
        for sname, fields in list(self.structs):
            for _ in range(r.randint(0, 2)):
                lines += self.method_decl(sname, fields)
        for _ in range(r.randint(1, 4)):
            lines += self.function_decl() if r.random() < 0.8 else self.recursive_decl()
        scope = Scope()
        body = []
        for _ in range(3):
            body += self.declare(scope, 1)
        # A closure over main's own variables, made outside every loop.
        captured = [n for n, t in scope.all(INT)]
        if captured:
            c = self.fresh("c")
            body.append(f"    {c} := function(d int) int {{ return d * 2 + {r.choice(captured)} }}")
            self.closures.append(c)
        body += self.block(scope, 1, r.randint(8, 20), True)
        for name, kind in scope.all():
            if kind in SCALARS:
                body.append(f"    fmt.Println(\"{name}\", {name})")
        lines += ["func main() {"] + body + ["}", ""]
        return "\n".join(lines)


def run(binary, path, flags, env=None):
    e = dict(os.environ)
    if env:
        e.update(env)
    try:
        p = subprocess.run([binary, *flags, path], capture_output=True, text=True, timeout=60,
                           env=e)
    except subprocess.TimeoutExpired:
        return -1, "", "timed out after 60 s"
    return p.returncode, p.stdout, p.stderr


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    binary = os.path.abspath(args[0])
    seeds = CI_SEEDS
    keep = None
    spec = os.environ.get("DIFF_SEEDS")
    i = 1
    while i < len(args):
        if args[i] == "--seeds":
            spec = args[i + 1]
            i += 2
        elif args[i] == "--keep":
            keep = args[i + 1]
            i += 2
        else:
            print(f"unknown argument {args[i]}")
            return 2
    if spec:
        first, count = (int(x) for x in spec.split(":"))
        seeds = list(range(first, first + count))
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for seed in seeds:
            text = Generator(seed).program()
            path = os.path.join(work, f"seed{seed}.mrv")
            with open(path, "w") as f:
                f.write(text)
            vm = run(binary, path, [])
            plain = run(binary, path, [], {"MORVITH_PEEPHOLE_LEVEL": "0"})
            ast = run(binary, path, ["--ast"])
            problem = None
            if vm[0] != 0 or vm[2]:
                problem = "the generated program does not run cleanly on the bytecode engine"
            elif plain != vm:
                problem = "the bytecode engine without its optimizer differs"
            elif ast != vm:
                problem = "--ast differs from the bytecode engine"
            if problem is None:
                continue
            failures += 1
            print(f"seed {seed}: {problem}")
            for label, res in (("vm", vm), ("vm-unoptimized", plain), ("ast", ast)):
                print(f"--- {label}: status {res[0]}")
                print(res[1][-2000:], end="")
                print(res[2][-2000:], end="")
            if keep:
                os.makedirs(keep, exist_ok=True)
                with open(os.path.join(keep, f"seed{seed}.mrv"), "w") as f:
                    f.write(text)
    print(f"{len(seeds) - failures} of {len(seeds)} programs agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
