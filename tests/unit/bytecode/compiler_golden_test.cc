// Golden listings of the code compiled for each construct.
#include <gtest/gtest.h>

#include "unit/bytecode/compile_helper.h"

namespace morvith::bytecode::testing {
namespace {

// Pins the instructions the compiler emits for single constructs. The test hands a row's source
// and function name to FunctionListing, which compiles a whole module with a new compiler, picks
// out the function and disassembles it; the result must equal the stored text. Nothing is
// executed, so a row fixes the shape of the code and not its outcome. Rows that share a source but
// name different functions show two sides of one construct, such as a nested function's body and
// the code that creates and stores it.
struct GoldenCase {
  // Serves as a label in failure output and has no part in the lookup, which goes by the function
  // field.
  const char* name;
  // Compiled as a whole even when one function is listed, and constants are numbered across that
  // whole. In the captured-variable row the inner function starts with constant 1, because `count
  // := 0` in f has already taken 0. Equal numbers share an entry: the loop with continue uses
  // constant 2 for both `i == 1` and the step of `i++`. None does not: `s[:]` loads entries 0 and
  // 1 for its two absent bounds. A literal added early can therefore shift the numbers after it.
  const char* source;
  // A name other than main is looked up in the constant pool, and the first match wins, so of two
  // anonymous functions only the earlier entry could be listed. Methods carry their receiver type,
  // as in Point.area. The function computing the default of parameter b is called <default_b> and
  // is found through the function that owns it. An unknown name yields the text "no function" and
  // the name, which fails the comparison instead of dereferencing null.
  const char* function;  // "main" or the compiled function's name
  // Compared to the last character, including the final line break, which is why the closing
  // bracket starts a line of its own. A jump operand counts from the instruction after the jump:
  // `0005 JUMP 3` lands on 5 + 1 + 3 = 9, and `0021 JUMP -20` on 2. In `a, b := f()` the globals
  // are f 0, b 1 and a 2, since the unpacked values are stored last name first. In functions,
  // parameters take the first slots, while hidden for-in variables use -1000 to -1003 and leave
  // ordinary slots alone.
  const char* listing;
};

// In the match rows the matched value stays on the stack until an arm is chosen, and each failure
// jump lands where just enough POPs remain. For `[a, 2]` a failed MATCH_ARRAY goes to 0011, which
// drops two elements, while a failed test of 2 has used one up and goes to 0012. For `[2, y]` the
// literal lies below y: y is dropped, 2 is tested, and the value is matched again at 0009 to fetch
// y, so nothing is stored before the whole pattern fits. Guards run after the names are stored.
const GoldenCase kGoldenCases[] = {
    {"EmptyProgramIsOneHalt", "", "main",
     R"(0000 HALT
)"},
    {"LastCallStaysOnTheStack", "f()\ng()", "main",
     R"(0000 LOAD_GLOBAL 0 (f)
0001 CALL 0
0002 POP
0003 LOAD_GLOBAL 1 (g)
0004 CALL 0
0005 HALT
)"},
    {"VarConstAndAssignAtTopLevel", "var x int\nconst z = 5\nx = z", "main",
     R"(0000 LOAD_CONST 0 ("int")
0001 CREATE_ZERO_VALUE
0002 STORE_GLOBAL 0 (x)
0003 LOAD_CONST 1 (5)
0004 STORE_GLOBAL 1 (z)
0005 LOAD_GLOBAL 1 (z)
0006 STORE_GLOBAL 0 (x)
0007 HALT
)"},
    {"ShortDeclarationsTakeSlotsPerBlock",
     "func f(p) { p := 0\n x := 1\n x := 2\n { x := 3 }\n return p }", "f",
     R"(0000 LOAD_CONST 0 (0)
0001 STORE_VAR 1
0002 LOAD_CONST 1 (1)
0003 STORE_VAR 2
0004 LOAD_CONST 2 (2)
0005 STORE_VAR 2
0006 LOAD_CONST 3 (3)
0007 STORE_VAR 3
0008 LOAD_VAR 1
0009 RETURN
)"},
    {"CompoundAssignments", "func f() { x := 5\n x </= 2\n x **= 3 }", "f",
     R"(0000 LOAD_CONST 0 (5)
0001 STORE_VAR 0
0002 LOAD_VAR 0
0003 LOAD_CONST 1 (2)
0004 FLOOR_DIV
0005 STORE_VAR 0
0006 LOAD_VAR 0
0007 LOAD_CONST 2 (3)
0008 POW
0009 STORE_VAR 0
0010 LOAD_CONST 3 (None)
0011 RETURN
)"},
    {"CompoundAssignmentOfCapturedVariable",
     "func f() { count := 0\n inc := function() { count += 1 } }", "<anonymous>",
     R"(0000 GET_FREE 0
0001 LOAD_CONST 1 (1)
0002 ADD
0003 SET_FREE 0
0004 LOAD_CONST 2 (None)
0005 RETURN
)"},
    {"ClosureCreation", "func f() { count := 0\n inc := function() { count += 1 } }", "f",
     R"(0000 LOAD_CONST 0 (0)
0001 STORE_VAR 0
0002 CLOSURE 3 (<function <anonymous>>)
0003 STORE_VAR 1
0004 LOAD_CONST 4 (None)
0005 RETURN
)"},
    {"FieldAndIndexAssignment", "o.f = \"f\"\nm[1] = 2", "main",
     R"(0000 LOAD_GLOBAL 0 (o)
0001 LOAD_CONST 0 ("f")
0002 FIELD_SET 0 ("f")
0003 LOAD_GLOBAL 1 (m)
0004 LOAD_CONST 1 (1)
0005 LOAD_CONST 2 (2)
0006 INDEX_SET
0007 HALT
)"},
    {"UnpackingAssignment", "a, b := f()", "main",
     R"(0000 LOAD_GLOBAL 0 (f)
0001 CALL 0
0002 UNPACK_TUPLE 2
0003 STORE_GLOBAL 1 (b)
0004 STORE_GLOBAL 2 (a)
0005 HALT
)"},
    {"SwapAssignment", "func g(a, b) { a, b = b, a }", "g",
     R"(0000 LOAD_VAR 1
0001 LOAD_VAR 0
0002 STORE_VAR 1
0003 STORE_VAR 0
0004 LOAD_CONST 0 (None)
0005 RETURN
)"},
    {"PrintStatement", "fmt.Println(\"x\")\nfmt.Print()", "main",
     R"(0000 LOAD_GLOBAL 0 (fmt)
0001 FIELD_GET 0 ("Println")
0002 LOAD_CONST 1 ("x")
0003 CALL 1
0004 POP
0005 LOAD_GLOBAL 0 (fmt)
0006 FIELD_GET 2 ("Print")
0007 CALL 0
0008 POP
0009 HALT
)"},
    {"IfElse", "func f(c) { if c { a() } else { b() } }", "f",
     R"(0000 LOAD_VAR 0
0001 JUMP_IF_FALSE 4 (-> 6)
0002 LOAD_GLOBAL 0 (a)
0003 CALL 0
0004 POP
0005 JUMP 3 (-> 9)
0006 LOAD_GLOBAL 1 (b)
0007 CALL 0
0008 POP
0009 LOAD_CONST 0 (None)
0010 RETURN
)"},
    {"ForLoopWithContinueAndUpdate", "for i := 0; i < 3; i++ { if i == 1 { continue }\n f(i) }",
     "main",
     R"(0000 LOAD_CONST 0 (0)
0001 STORE_GLOBAL 0 (i)
0002 LOAD_GLOBAL 0 (i)
0003 LOAD_CONST 1 (3)
0004 LT
0005 JUMP_IF_FALSE 16 (-> 22)
0006 LOAD_GLOBAL 0 (i)
0007 LOAD_CONST 2 (1)
0008 EQ
0009 JUMP_IF_FALSE 1 (-> 11)
0010 JUMP 4 (-> 15)
0011 LOAD_GLOBAL 1 (f)
0012 LOAD_GLOBAL 0 (i)
0013 CALL 1
0014 POP
0015 LOAD_GLOBAL 0 (i)
0016 DUP
0017 LOAD_CONST 2 (1)
0018 ADD
0019 STORE_GLOBAL 0 (i)
0020 POP
0021 JUMP -20 (-> 2)
0022 HALT
)"},
    {"ConditionLoopContinueGoesToCondition", "for x { continue }", "main",
     R"(0000 LOAD_GLOBAL 0 (x)
0001 JUMP_IF_FALSE 2 (-> 4)
0002 JUMP -3 (-> 0)
0003 JUMP -4 (-> 0)
0004 HALT
)"},
    {"ForLoopVariableIsLocalToTheLoop", "func f() { for i := 0; i < 3; i++ { }\n return i }", "f",
     R"(0000 LOAD_CONST 0 (0)
0001 STORE_VAR 0
0002 LOAD_VAR 0
0003 LOAD_CONST 1 (3)
0004 LT
0005 JUMP_IF_FALSE 7 (-> 13)
0006 LOAD_VAR 0
0007 DUP
0008 LOAD_CONST 2 (1)
0009 ADD
0010 STORE_VAR 0
0011 POP
0012 JUMP -11 (-> 2)
0013 LOAD_VAR 0
0014 RETURN
)"},
    {"ForInOverKeysAndValuesAtTopLevel", "for k, v in m { f(k, v) }", "main",
     R"(0000 LOAD_GLOBAL 0 (m)
0001 STORE_GLOBAL 1 (__iter_obj__)
0002 LOAD_GLOBAL 1 (__iter_obj__)
0003 ITER_KEYS 2
0004 STORE_GLOBAL 4 (__iter_keys__)
0005 LOAD_GLOBAL 5 (len)
0006 LOAD_GLOBAL 1 (__iter_obj__)
0007 CALL 1
0008 STORE_GLOBAL 2 (__iter_len__)
0009 LOAD_CONST 0 (0)
0010 STORE_GLOBAL 3 (__iter_index__)
0011 LOAD_GLOBAL 3 (__iter_index__)
0012 LOAD_GLOBAL 2 (__iter_len__)
0013 LT
0014 JUMP_IF_FALSE 18 (-> 33)
0015 LOAD_GLOBAL 4 (__iter_keys__)
0016 LOAD_GLOBAL 3 (__iter_index__)
0017 ITER_KEY 10 (-> 28)
0018 STORE_GLOBAL 6 (k)
0019 LOAD_GLOBAL 1 (__iter_obj__)
0020 LOAD_GLOBAL 6 (k)
0021 INDEX_GET
0022 STORE_GLOBAL 7 (v)
0023 LOAD_GLOBAL 8 (f)
0024 LOAD_GLOBAL 6 (k)
0025 LOAD_GLOBAL 7 (v)
0026 CALL 2
0027 POP
0028 LOAD_GLOBAL 3 (__iter_index__)
0029 LOAD_CONST 1 (1)
0030 ADD
0031 STORE_GLOBAL 3 (__iter_index__)
0032 JUMP -22 (-> 11)
0033 HALT
)"},
    {"NestedForInAtTopLevelKeepsItsOwnHiddenGlobals", "for a in xs { for b in ys { f(a, b) } }",
     "main",
     R"(0000 LOAD_GLOBAL 0 (xs)
0001 STORE_GLOBAL 1 (__iter_obj__)
0002 LOAD_GLOBAL 1 (__iter_obj__)
0003 ITER_KEYS 1
0004 STORE_GLOBAL 4 (__iter_keys__)
0005 LOAD_GLOBAL 5 (len)
0006 LOAD_GLOBAL 1 (__iter_obj__)
0007 CALL 1
0008 STORE_GLOBAL 2 (__iter_len__)
0009 LOAD_CONST 0 (0)
0010 STORE_GLOBAL 3 (__iter_index__)
0011 LOAD_GLOBAL 3 (__iter_index__)
0012 LOAD_GLOBAL 2 (__iter_len__)
0013 LT
0014 JUMP_IF_FALSE 38 (-> 53)
0015 LOAD_GLOBAL 4 (__iter_keys__)
0016 LOAD_GLOBAL 3 (__iter_index__)
0017 ITER_KEY 30 (-> 48)
0018 STORE_GLOBAL 6 (a)
0019 LOAD_GLOBAL 7 (ys)
0020 STORE_GLOBAL 8 (__iter_obj_1__)
0021 LOAD_GLOBAL 8 (__iter_obj_1__)
0022 ITER_KEYS 1
0023 STORE_GLOBAL 11 (__iter_keys_1__)
0024 LOAD_GLOBAL 5 (len)
0025 LOAD_GLOBAL 8 (__iter_obj_1__)
0026 CALL 1
0027 STORE_GLOBAL 9 (__iter_len_1__)
0028 LOAD_CONST 0 (0)
0029 STORE_GLOBAL 10 (__iter_index_1__)
0030 LOAD_GLOBAL 10 (__iter_index_1__)
0031 LOAD_GLOBAL 9 (__iter_len_1__)
0032 LT
0033 JUMP_IF_FALSE 14 (-> 48)
0034 LOAD_GLOBAL 11 (__iter_keys_1__)
0035 LOAD_GLOBAL 10 (__iter_index_1__)
0036 ITER_KEY 6 (-> 43)
0037 STORE_GLOBAL 12 (b)
0038 LOAD_GLOBAL 13 (f)
0039 LOAD_GLOBAL 6 (a)
0040 LOAD_GLOBAL 12 (b)
0041 CALL 2
0042 POP
0043 LOAD_GLOBAL 10 (__iter_index_1__)
0044 LOAD_CONST 1 (1)
0045 ADD
0046 STORE_GLOBAL 10 (__iter_index_1__)
0047 JUMP -18 (-> 30)
0048 LOAD_GLOBAL 3 (__iter_index__)
0049 LOAD_CONST 1 (1)
0050 ADD
0051 STORE_GLOBAL 3 (__iter_index__)
0052 JUMP -42 (-> 11)
0053 HALT
)"},
    {"ForInInFunctionUsesInternalVariables", "func f() { for x in [1, 2] { if x > 1 { break } } }",
     "f",
     R"(0000 LOAD_CONST 0 (1)
0001 LOAD_CONST 1 (2)
0002 BUILD_ARRAY 2
0003 STORE_VAR -1000
0004 LOAD_VAR -1000
0005 ITER_KEYS 1
0006 STORE_VAR -1003
0007 LOAD_GLOBAL 0 (len)
0008 LOAD_VAR -1000
0009 CALL 1
0010 STORE_VAR -1001
0011 LOAD_CONST 2 (0)
0012 STORE_VAR -1002
0013 LOAD_VAR -1002
0014 LOAD_VAR -1001
0015 LT
0016 JUMP_IF_FALSE 14 (-> 31)
0017 LOAD_VAR -1003
0018 LOAD_VAR -1002
0019 ITER_KEY 6 (-> 26)
0020 STORE_VAR 0
0021 LOAD_VAR 0
0022 LOAD_CONST 0 (1)
0023 GT
0024 JUMP_IF_FALSE 1 (-> 26)
0025 JUMP 5 (-> 31)
0026 LOAD_VAR -1002
0027 LOAD_CONST 0 (1)
0028 ADD
0029 STORE_VAR -1002
0030 JUMP -18 (-> 13)
0031 LOAD_CONST 3 (None)
0032 RETURN
)"},
    {"ForInWithTwoNamesInFunction",
     "func f(xs) { for i, x in xs { g := function() { return x } } }", "f",
     R"(0000 LOAD_VAR 0
0001 STORE_VAR -1000
0002 LOAD_VAR -1000
0003 ITER_KEYS 2
0004 STORE_VAR -1003
0005 LOAD_GLOBAL 0 (len)
0006 LOAD_VAR -1000
0007 CALL 1
0008 STORE_VAR -1001
0009 LOAD_CONST 0 (0)
0010 STORE_VAR -1002
0011 LOAD_VAR -1002
0012 LOAD_VAR -1001
0013 LT
0014 JUMP_IF_FALSE 15 (-> 30)
0015 LOAD_VAR -1003
0016 LOAD_VAR -1002
0017 ITER_KEY 7 (-> 25)
0018 STORE_VAR 1
0019 LOAD_VAR -1000
0020 LOAD_VAR 1
0021 INDEX_GET
0022 STORE_VAR 2
0023 CLOSURE 1 (<function <anonymous>>)
0024 STORE_VAR 3
0025 LOAD_VAR -1002
0026 LOAD_CONST 2 (1)
0027 ADD
0028 STORE_VAR -1002
0029 JUMP -19 (-> 11)
0030 LOAD_CONST 3 (None)
0031 RETURN
)"},
    {"BareReturn", "func f() { return\n}", "f",
     R"(0000 LOAD_CONST 0 (None)
0001 RETURN
)"},
    {"ReturnOfSeveralValues", "func g() { return 1, 2 }", "g",
     R"(0000 LOAD_CONST 0 (1)
0001 LOAD_CONST 1 (2)
0002 BUILD_TUPLE 2
0003 RETURN
)"},
    {"SwitchWithSeveralValuesAndDefault",
     "switch x { case 1 { a() } case 2, 3 { b() } default { c() } }", "main",
     R"(0000 LOAD_GLOBAL 0 (x)
0001 DUP
0002 LOAD_CONST 0 (1)
0003 EQ
0004 JUMP_IF_FALSE 5 (-> 10)
0005 POP
0006 LOAD_GLOBAL 1 (a)
0007 CALL 0
0008 POP
0009 JUMP 18 (-> 28)
0010 DUP
0011 LOAD_CONST 1 (2)
0012 EQ
0013 JUMP_IF_FALSE 1 (-> 15)
0014 JUMP 4 (-> 19)
0015 DUP
0016 LOAD_CONST 2 (3)
0017 EQ
0018 JUMP_IF_FALSE 5 (-> 24)
0019 POP
0020 LOAD_GLOBAL 2 (b)
0021 CALL 0
0022 POP
0023 JUMP 4 (-> 28)
0024 POP
0025 LOAD_GLOBAL 3 (c)
0026 CALL 0
0027 POP
0028 HALT
)"},
    {"ImplicitReturnAfterIfThatReturns", "func f(c) { if c { return 1 } }", "f",
     R"(0000 LOAD_VAR 0
0001 JUMP_IF_FALSE 2 (-> 4)
0002 LOAD_CONST 0 (1)
0003 RETURN
0004 LOAD_CONST 1 (None)
0005 RETURN
)"},
    {"StructTypeMethodAndMethodCall",
     "type Point struct { x int; y float64 }\nfunction (p Point) area(s) { return p.x * s "
     "}\np.move(1)",
     "main",
     R"(0000 LOAD_CONST 0 ("Point")
0001 LOAD_CONST 1 ("x")
0002 LOAD_CONST 2 ("int")
0003 LOAD_CONST 3 ("y")
0004 LOAD_CONST 4 ("float64")
0005 REGISTER_STRUCT_TYPE 2
0006 LOAD_CONST 5 (<function Point.area>)
0007 STORE_GLOBAL 0 (Point.area)
0008 LOAD_GLOBAL 1 (p)
0009 FIELD_GET 6 ("move")
0010 LOAD_CONST 7 (1)
0011 CALL 1
0012 HALT
)"},
    {"MethodBody", "function (p Point) area(s) { return p.x * s }", "Point.area",
     R"(0000 LOAD_VAR 0
0001 FIELD_GET 0 ("x")
0002 LOAD_VAR 1
0003 MUL
0004 RETURN
)"},
    {"DeferAndDo", "defer f(1, 2)\nt := do g(3)", "main",
     R"(0000 LOAD_CONST 0 (1)
0001 LOAD_CONST 1 (2)
0002 LOAD_GLOBAL 0 (f)
0003 DEFER 2
0004 LOAD_GLOBAL 1 (g)
0005 LOAD_CONST 2 (3)
0006 DO_ASYNC 1
0007 STORE_GLOBAL 2 (t)
0008 HALT
)"},
    {"FoldingIncrementsAndNoShortCircuit",
     "x := -5\ny := 2 ** 10\nz := \"a\" + \"b\"\nq := a and f()\nn := x++\nm := ++x", "main",
     R"(0000 LOAD_CONST 0 (-5)
0001 STORE_GLOBAL 0 (x)
0002 LOAD_CONST 1 (1024)
0003 STORE_GLOBAL 1 (y)
0004 LOAD_CONST 2 ("ab")
0005 STORE_GLOBAL 2 (z)
0006 LOAD_GLOBAL 3 (a)
0007 LOAD_GLOBAL 4 (f)
0008 CALL 0
0009 AND
0010 STORE_GLOBAL 5 (q)
0011 LOAD_GLOBAL 0 (x)
0012 DUP
0013 LOAD_CONST 3 (1)
0014 ADD
0015 STORE_GLOBAL 0 (x)
0016 STORE_GLOBAL 6 (n)
0017 LOAD_GLOBAL 0 (x)
0018 LOAD_CONST 3 (1)
0019 ADD
0020 DUP
0021 STORE_GLOBAL 0 (x)
0022 STORE_GLOBAL 7 (m)
0023 HALT
)"},
    {"SlicesAndCompositeLiterals",
     "s[:]\ns[1:]\nmap1 := {}\narr := []\npt := Point{y: g(), x: f()}", "main",
     R"(0000 LOAD_GLOBAL 0 (s)
0001 LOAD_CONST 0 (None)
0002 LOAD_CONST 1 (None)
0003 SLICE
0004 POP
0005 LOAD_GLOBAL 0 (s)
0006 LOAD_CONST 2 (1)
0007 LOAD_CONST 3 (None)
0008 SLICE
0009 POP
0010 BUILD_MAP 0
0011 STORE_GLOBAL 1 (map1)
0012 BUILD_ARRAY 0
0013 STORE_GLOBAL 2 (arr)
0014 LOAD_CONST 4 ("Point")
0015 LOAD_CONST 5 ("x")
0016 LOAD_GLOBAL 3 (f)
0017 CALL 0
0018 LOAD_CONST 6 ("y")
0019 LOAD_GLOBAL 4 (g)
0020 CALL 0
0021 BUILD_STRUCT 2
0022 STORE_GLOBAL 5 (pt)
0023 HALT
)"},
    {"DefaultValueFunction", "func f(a, b = limit) { return a + b }", "<default_b>",
     R"(0000 LOAD_GLOBAL 0 (limit)
0001 RETURN
)"},
    {"NestedFunctionCallsItself",
     "func g() { func h(n) { if n == 0 { return 0 }\n return h(n - 1) }\n return h(3) }", "h",
     R"(0000 LOAD_VAR 0
0001 LOAD_CONST 0 (0)
0002 EQ
0003 JUMP_IF_FALSE 2 (-> 6)
0004 LOAD_CONST 0 (0)
0005 RETURN
0006 GET_FREE 0
0007 LOAD_VAR 0
0008 LOAD_CONST 1 (1)
0009 SUB
0010 CALL 1
0011 RETURN
)"},
    {"NestedFunctionIsStoredInItsOwnSlot",
     "func g() { func h(n) { if n == 0 { return 0 }\n return h(n - 1) }\n return h(3) }", "g",
     R"(0000 CLOSURE 2 (<function h>)
0001 STORE_VAR 0
0002 LOAD_VAR 0
0003 LOAD_CONST 3 (3)
0004 CALL 1
0005 RETURN
)"},
    {"MatchLiteralsAndWildcard", "x := match v { 1 => \"one\", 2 => \"two\", _ => \"many\" }",
     "main",
     R"(0000 LOAD_GLOBAL 0 (v)
0001 DUP
0002 LOAD_CONST 0 (1)
0003 EQ
0004 JUMP_IF_FALSE 3 (-> 8)
0005 POP
0006 LOAD_CONST 1 ("one")
0007 JUMP 9 (-> 17)
0008 DUP
0009 LOAD_CONST 2 (2)
0010 EQ
0011 JUMP_IF_FALSE 3 (-> 15)
0012 POP
0013 LOAD_CONST 3 ("two")
0014 JUMP 2 (-> 17)
0015 POP
0016 LOAD_CONST 4 ("many")
0017 STORE_GLOBAL 1 (x)
0018 HALT
)"},
    {"MatchWithoutFittingArmYieldsError", "x := match v { 1 => \"one\" }", "main",
     R"(0000 LOAD_GLOBAL 0 (v)
0001 DUP
0002 LOAD_CONST 0 (1)
0003 EQ
0004 JUMP_IF_FALSE 3 (-> 8)
0005 POP
0006 LOAD_CONST 1 ("one")
0007 JUMP 2 (-> 10)
0008 POP
0009 LOAD_CONST 2 (ERROR: no pattern matched in match expression)
0010 STORE_GLOBAL 1 (x)
0011 HALT
)"},
    {"MatchWithoutArms", "x := match v { }", "main",
     R"(0000 LOAD_GLOBAL 0 (v)
0001 POP
0002 LOAD_CONST 0 (ERROR: no pattern matched in match expression)
0003 STORE_GLOBAL 1 (x)
0004 HALT
)"},
    {"MatchIdentifierArmBindsALocal",
     "func f(v) { y := match v { n => n + 1, 5 => 0 }\n return n }", "f",
     R"(0000 LOAD_VAR 0
0001 DUP
0002 STORE_VAR 1
0003 POP
0004 LOAD_VAR 1
0005 LOAD_CONST 0 (1)
0006 ADD
0007 JUMP 2 (-> 10)
0008 POP
0009 LOAD_CONST 1 (ERROR: no pattern matched in match expression)
0010 STORE_VAR 2
0011 LOAD_VAR 1
0012 RETURN
)"},
    {"MatchArrayTupleAndGuard", "x := match v { [a, 2] => a, (p, (q, _)) if q > 1 => p, _ => 0 }",
     "main",
     R"(0000 LOAD_GLOBAL 0 (v)
0001 DUP
0002 MATCH_ARRAY 2
0003 JUMP_IF_FALSE 7 (-> 11)
0004 LOAD_CONST 0 (2)
0005 EQ
0006 JUMP_IF_FALSE 5 (-> 12)
0007 STORE_GLOBAL 1 (a)
0008 POP
0009 LOAD_GLOBAL 1 (a)
0010 JUMP 22 (-> 33)
0011 POP
0012 POP
0013 DUP
0014 MATCH_TUPLE 2
0015 JUMP_IF_FALSE 13 (-> 29)
0016 MATCH_TUPLE 2
0017 JUMP_IF_FALSE 10 (-> 28)
0018 POP
0019 STORE_GLOBAL 2 (q)
0020 STORE_GLOBAL 3 (p)
0021 LOAD_GLOBAL 2 (q)
0022 LOAD_CONST 1 (1)
0023 GT
0024 JUMP_IF_FALSE 6 (-> 31)
0025 POP
0026 LOAD_GLOBAL 3 (p)
0027 JUMP 5 (-> 33)
0028 POP
0029 POP
0030 POP
0031 POP
0032 LOAD_CONST 2 (0)
0033 STORE_GLOBAL 4 (x)
0034 HALT
)"},
    {"MatchRepeatedNameKeepsTheLaterElement", "x := match v { (a, a) => a }", "main",
     R"(0000 LOAD_GLOBAL 0 (v)
0001 DUP
0002 MATCH_TUPLE 2
0003 JUMP_IF_FALSE 5 (-> 9)
0004 STORE_GLOBAL 1 (a)
0005 POP
0006 POP
0007 LOAD_GLOBAL 1 (a)
0008 JUMP 4 (-> 13)
0009 POP
0010 POP
0011 POP
0012 LOAD_CONST 0 (ERROR: no pattern matched in match expression)
0013 STORE_GLOBAL 2 (x)
0014 HALT
)"},
    {"MatchBindsOnlyAfterTheWholePatternFits", "x := match v { [2, y] => y, _ => 0 }", "main",
     R"(0000 LOAD_GLOBAL 0 (v)
0001 DUP
0002 MATCH_ARRAY 2
0003 JUMP_IF_FALSE 12 (-> 16)
0004 POP
0005 LOAD_CONST 0 (2)
0006 EQ
0007 JUMP_IF_FALSE 10 (-> 18)
0008 DUP
0009 MATCH_ARRAY 2
0010 POP
0011 STORE_GLOBAL 1 (y)
0012 POP
0013 POP
0014 LOAD_GLOBAL 1 (y)
0015 JUMP 4 (-> 20)
0016 POP
0017 POP
0018 POP
0019 LOAD_CONST 1 (0)
0020 STORE_GLOBAL 2 (x)
0021 HALT
)"},
    {"MatchNestedPatternsInAFunction", "func f(v) { return match v { (a, [b, 1]) => b } }", "f",
     R"(0000 LOAD_VAR 0
0001 DUP
0002 MATCH_TUPLE 2
0003 JUMP_IF_FALSE 11 (-> 15)
0004 MATCH_ARRAY 2
0005 JUMP_IF_FALSE 8 (-> 14)
0006 LOAD_CONST 0 (1)
0007 EQ
0008 JUMP_IF_FALSE 6 (-> 15)
0009 STORE_VAR 1
0010 STORE_VAR 2
0011 POP
0012 LOAD_VAR 1
0013 JUMP 5 (-> 19)
0014 POP
0015 POP
0016 POP
0017 POP
0018 LOAD_CONST 1 (ERROR: no pattern matched in match expression)
0019 RETURN
)"},
};

// Listings also fix evaluation order, which can change without any compile error. Arguments of
// defer are loaded before the function, those of do after it. `Point{y: g(), x: f()}` calls f
// first, as x is emitted before y. `a and f()` calls f whatever a is. `x++` copies before adding
// and `++x` after: from -5, n gets -5 and x becomes -4, then x and m become -3. A plain call as
// last statement leaves its result on the stack, while a closing fmt.Print call is popped.
TEST(CompilerGoldenTest, Listings) {
  // Each row is compiled by its own compiler, so constant and global numbers start at 0 again and
  // rows can be added or reordered without touching the others.
  for (const GoldenCase& c : kGoldenCases) {
    // Also labels failures raised deeper in the call, such as the check for parser errors in
    // Parse, which by itself prints just the source. The label goes out of scope with each pass,
    // so names do not pile up.
    SCOPED_TRACE(c.name);
    // A compile error comes back as text starting with "ERROR: ", so a row that stops compiling
    // shows the message in place of a listing. EXPECT lets the other rows run, which helps when
    // one change moves many listings. Before accepting a new listing, check its jump targets:
    // continue in the counting loop must reach the update at 0015, or i would not advance, whereas
    // in `for x { continue }` it returns to the condition at 0000.
    EXPECT_EQ(FunctionListing(c.source, c.function), c.listing) << c.source;
  }
}

}  // namespace
}  // namespace morvith::bytecode::testing
