// Composite values: building, indexing, slicing, unpacking, structs and their methods, field
// access on maps, modules and error values.
#include <gtest/gtest.h>

#include "unit/vm/program_builder.h"

namespace morvith::vm::testing {
namespace {

using O = Opcode;

// Runs short hand-written instruction lists through Eval and compares the printed result, or the
// error text, with the expected string. Eval runs the list as top-level code in package-load mode,
// so the value left on the stack is the result; operands that name constants or globals are the
// indices the builder returned. An instruction's position is its place in the list counted from 1,
// so "4:1" in an error names the fourth instruction. Unless a machine is passed in, an Eval makes
// a new one, so globals and struct types do not carry over from one program to the next.
TEST(DataTest, BuildAndIndex) {
  ProgramBuilder b;
  int k = b.Str("k"), one = b.Int(1), two = b.Int(2), three = b.Int(3), neg = b.Int(-1);
  int s = b.Str("hi");
  // Two pairs under one key: the deeper pair wins.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, k}, {O::kLoadConst, one}, {O::kLoadConst, k},
                     {O::kLoadConst, two}, {O::kBuildMap, 2}, {O::kLoadConst, k}, {O::kIndexGet},
                     {O::kHalt}}),
            "1");
  // A missing map key reads as None, while a bad array index below is an error.
  EXPECT_EQ(Eval(b, {{O::kBuildMap, 0}, {O::kLoadConst, k}, {O::kIndexGet}, {O::kHalt}}), "None");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kLoadConst, two}, {O::kBuildArray, 2},
                     {O::kLoadConst, one}, {O::kIndexGet}, {O::kHalt}}),
            "2");
  // Negative indices do not count from the end: -1 is out of bounds even though the array has an
  // element.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kBuildArray, 1}, {O::kLoadConst, neg},
                     {O::kIndexGet}, {O::kHalt}}),
            "runtime error at t.mrv:4:1: array index out of bounds: -1");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kBuildArray, 1}, {O::kLoadConst, k},
                     {O::kIndexGet}, {O::kHalt}}),
            "runtime error at t.mrv:4:1: array index must be integer, got value::String");
  // A string cannot be indexed, although SLICE accepts one.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, s}, {O::kLoadConst, one}, {O::kIndexGet}, {O::kHalt}}),
            "runtime error at t.mrv:3:1: cannot index type value::String");
  // Each key lies below its value on the stack, so the empty array is the key and [1] the value.
  // The key is checked while the map is built, hence the position of BUILD_MAP.
  EXPECT_EQ(Eval(b, {{O::kBuildArray, 0}, {O::kLoadConst, one}, {O::kBuildArray, 1},
                     {O::kBuildMap, 1}, {O::kHalt}}),
            "runtime error at t.mrv:4:1: map key must be hashable, got value::Array");
  // INDEX_SET replaces in place (seen through DUP's second reference) and never appends.
  int zero = b.Int(0);
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kBuildArray, 1}, {O::kDup}, {O::kLoadConst, zero},
                     {O::kLoadConst, three}, {O::kIndexSet}, {O::kHalt}}),
            "[3]");
  // Index 1 equals the length of the one-element array, the first index past its end.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kBuildArray, 1}, {O::kDup}, {O::kLoadConst, one},
                     {O::kLoadConst, three}, {O::kIndexSet}, {O::kHalt}}),
            "runtime error at t.mrv:6:1: array index out of bounds: 1");
}

// A Value() bound stands for an omitted one: the slice then starts at the beginning or runs to the
// end.
TEST(DataTest, Slices) {
  struct Case {
    Value seq, lo, hi;
    std::string expected;
  };
  Value arr = value::MakeArray({Value::Integer(1), Value::Integer(2), Value::Integer(3)});
  // String bounds count characters, not bytes: 1 to 3 of the first string gives the two-byte é and
  // one l, where byte offsets would give é alone. Negative bounds clamp to 0 instead of counting
  // from the end, so an end of -1 gives an empty string. A byte that is not valid UTF-8 counts as
  // one character and comes out as U+FFFD. The literals are split before "b" because the compiler
  // would otherwise read b as another hex digit of the escape.
  std::vector<Case> cases = {
      {value::MakeString("h\xc3\xa9llo"), Value::Integer(1), Value::Integer(3), "\xc3\xa9l"},
      {value::MakeString("hello"), Value(), Value::Integer(2), "he"},
      // ASCII bounds clamped into the string, from either side, and crossed.
      {value::MakeString("hello"), Value::Integer(-3), Value::Integer(99), "hello"},
      {value::MakeString("hello"), Value::Integer(3), Value::Integer(4), "l"},
      {value::MakeString("hello"), Value::Integer(7), Value(), ""},
      {value::MakeString("hello"), Value::Integer(4), Value::Integer(2), ""},
      {value::MakeString("hello"), Value(), Value::Integer(-1), ""},
      {value::MakeString("a\xff" "b"), Value::Integer(1), Value(), "\xef\xbf\xbd" "b"},
      {arr, Value::Integer(-5), Value::Integer(100), "[1, 2, 3]"},
      {arr, Value::Integer(2), Value::Integer(1), "[]"},
      {arr, Value::Boolean(true), Value(),
       "runtime error at t.mrv:4:1: slice start index must be an integer, got value::Boolean"},
      {value::MakeTuple({}), Value(), Value(),
       "runtime error at t.mrv:4:1: slice operator not supported on type value::Tuple"},
  };
  for (const auto& c : cases) {
    ProgramBuilder b;
    // SLICE expects the sequence, then the start, then the end pushed last. It is the fourth
    // instruction, which is why the error rows say 4:1.
    int s = b.Const(c.seq), lo = b.Const(c.lo), hi = b.Const(c.hi);
    EXPECT_EQ(Eval(b, {{O::kLoadConst, s}, {O::kLoadConst, lo}, {O::kLoadConst, hi}, {O::kSlice},
                       {O::kHalt}}),
              c.expected);
  }
}

TEST(DataTest, TuplesAndPatterns) {
  ProgramBuilder b;
  int one = b.Int(1), two = b.Int(2), three = b.Int(3);
  // Unpacking leaves the first element deepest, so SUB computes 1 - 2 = -1; the reverse order
  // would give 1.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kLoadConst, two}, {O::kBuildTuple, 2},
                     {O::kUnpackTuple, 2}, {O::kSub}, {O::kHalt}}),
            "-1");
  // The count must match exactly: a longer tuple is an error, not cut to the first two elements.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kLoadConst, two}, {O::kLoadConst, three},
                     {O::kBuildTuple, 3}, {O::kUnpackTuple, 2}, {O::kHalt}}),
            "runtime error at t.mrv:5:1: tuple unpacking: expected 2 elements, got 3");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kUnpackTuple, 1}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: cannot unpack non-tuple type: INTEGER");
  // A match pushes the elements in order and then a flag on top, so operand 2 leaves three values
  // for BUILD_TUPLE to collect.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kLoadConst, two}, {O::kBuildArray, 2},
                     {O::kMatchArray, 2}, {O::kBuildTuple, 3}, {O::kHalt}}),
            "(1, 2, true)");
  // An array does not match a tuple pattern. The failed match still pushes a None for the element
  // below the false flag, so the stack has the same depth on both outcomes.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kBuildArray, 1}, {O::kMatchTuple, 1},
                     {O::kBuildTuple, 2}, {O::kHalt}}),
            "(None, false)");
  // With operand 2 an array yields its indices 0 and 1, not its elements 1 and 2.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kLoadConst, two}, {O::kBuildArray, 2},
                     {O::kIterKeys, 2}, {O::kHalt}}),
            "[0, 1]");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, one}, {O::kIterKeys, 1}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: for..in loop requires an array or map, got INTEGER");
}

TEST(DataTest, StructTypesZeroValuesAndMethods) {
  ProgramBuilder b;
  int point = b.Str("Point"), x = b.Str("x"), name = b.Str("name"), intT = b.Str("int");
  int strT = b.Str("string"), other = b.Str("Other"), seven = b.Int(7);
  int y = b.Str("y"), area = b.Str("area"), missing = b.Str("nope");
  int float32 = b.Str("float32"), undeclared = b.Str("Nope");
  // Methods are found as globals named "Type.method". STORE_GLOBAL takes an index into the names,
  // whereas FIELD_GET takes the index of a string constant, so the two kinds must not be mixed.
  int areaName = b.Name("Point.area");
  // The receiver is the method's one parameter, in slot 0. The function shares the builder's unit,
  // so the constant indices x and seven mean the same inside it as in the top-level code.
  auto method = b.Function("Point.area", 1, 1,
                           {{O::kLoadVar, 0}, {O::kFieldGet, x}, {O::kLoadConst, seven}, {O::kMul},
                            {O::kReturn}});
  int mc = b.FunctionConst(method);
  std::vector<Op> declare = {{O::kLoadConst, point}, {O::kLoadConst, x},    {O::kLoadConst, intT},
                             {O::kLoadConst, name},  {O::kLoadConst, strT}, {O::kLoadConst, y},
                             {O::kLoadConst, other}, {O::kRegisterStructType, 3},
                             {O::kLoadConst, mc},    {O::kStoreGlobal, areaName}};
  auto with = [&](std::vector<Op> code) {
    std::vector<Op> all = declare;
    all.insert(all.end(), code.begin(), code.end());
    return all;
  };
  // Zero values follow the declared type: 0 for int, an empty string for string, and None for
  // Other, which is not registered.
  EXPECT_EQ(Eval(b, with({{O::kLoadConst, point}, {O::kCreateZeroValue}, {O::kHalt}})),
            "Point{x: 0, name: , y: None}");
  EXPECT_EQ(Eval(b, with({{O::kLoadConst, float32}, {O::kCreateZeroValue}, {O::kHalt}})), "0");
  EXPECT_EQ(Eval(b, with({{O::kLoadConst, undeclared}, {O::kCreateZeroValue}, {O::kHalt}})),
            "None");
  // A literal with a field; the method is bound with the struct as receiver.
  std::vector<Op> literal = {{O::kLoadConst, point}, {O::kLoadConst, x}, {O::kLoadConst, seven},
                             {O::kBuildStruct, 1}};
  auto call = literal;
  call.insert(call.end(), {{O::kFieldGet, area}, {O::kCall, 0}, {O::kHalt}});
  // CALL passes no arguments because the bound method supplies the receiver: x is 7, and 7 * 7 =
  // 49.
  EXPECT_EQ(Eval(b, with(call)), "49");
  auto bad = literal;
  bad.insert(bad.end(), {{O::kFieldGet, missing}, {O::kHalt}});
  EXPECT_EQ(Eval(b, with(bad)),
            "runtime error at t.mrv:15:1: struct Point has no field or method: nope");
  // FIELD_SET adds undeclared fields to structs but never works on maps.
  auto set = literal;
  set.insert(set.end(), {{O::kDup}, {O::kLoadConst, seven}, {O::kFieldSet, missing}, {O::kHalt}});
  // Neither name nor y is printed: a literal holds just the fields it was given, with no zero
  // values filled in.
  EXPECT_EQ(Eval(b, with(set)), "Point{x: 7, nope: 7}");
  EXPECT_EQ(Eval(b, {{O::kBuildMap, 0}, {O::kLoadConst, seven}, {O::kFieldSet, x}, {O::kHalt}}),
            "runtime error at t.mrv:3:1: field assignment not supported on type: MAP");
}

TEST(DataTest, FieldAccessOnMapsErrorsAndModules) {
  ProgramBuilder b;
  int keys = b.Str("keys"), name = b.Str("name"), absent = b.Str("absent"), has = b.Str("has");
  int errorName = b.Str("Error"), other = b.Str("Other"), v = b.Str("v");
  int mod = b.Str("__MODULE__:m"), fn = b.Str("fn"), nope = b.Str("nope");
  int errv = b.Const(value::MakeErrorValue("boom"));
  int arr = b.Const(value::MakeArray({}));
  // {"name": "v", "keys": "v"}
  std::vector<Op> map = {{O::kLoadConst, name}, {O::kLoadConst, v}, {O::kLoadConst, keys},
                         {O::kLoadConst, v}, {O::kBuildMap, 2}};
  auto with = [&](std::vector<Op> tail) {
    std::vector<Op> all = map;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(Eval(b, with({{O::kFieldGet, name}, {O::kHalt}})), "v");
  EXPECT_EQ(Eval(b, with({{O::kFieldGet, absent}, {O::kHalt}})), "None");
  // The method wins over the map's own "keys" entry, whose value "v" is not what comes back. The
  // keys are listed in insertion order.
  EXPECT_EQ(Eval(b, with({{O::kFieldGet, keys}, {O::kCall, 0}, {O::kHalt}})), "[name, keys]");
  EXPECT_EQ(Eval(b, with({{O::kFieldGet, has}, {O::kCall, 0}, {O::kHalt}})),
            "runtime error at t.mrv:7:1: builtin function error: has(key) expected 1 argument");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, errv}, {O::kFieldGet, errorName}, {O::kCall, 0}, {O::kHalt}}),
            "boom");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, errv}, {O::kFieldGet, other}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: ErrorValue has no method: Other");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, arr}, {O::kFieldGet, name}, {O::kHalt}}),
            "runtime error at t.mrv:2:1: field access not supported on type: ARRAY");
  // A module alias is a string in the global space; its members are alias-qualified globals.
  auto vm = NewVirtualMachine();
  // The prefix of the module string is dropped and the rest joined to the member name, so `fn` on
  // "__MODULE__:m" reads the global "m.fn". One machine serves the three programs below, because
  // these globals exist on it alone.
  vm->SetGlobal("m.fn", Value::Integer(42));
  vm->SetGlobal("m.V", Value(value::MakeRef<value::BuiltinFunction>(
                           "V", "Variable m.V", [](std::span<const Value>) {
                             return value::MakeString("getter");
                           })));
  int var = b.Str("V");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, mod}, {O::kFieldGet, fn}, {O::kHalt}}, vm.get()), "42");
  // The program has no CALL, yet the result is "getter": FIELD_GET itself calls this builtin and
  // yields what it returns.
  EXPECT_EQ(Eval(b, {{O::kLoadConst, mod}, {O::kFieldGet, var}, {O::kHalt}}, vm.get()), "getter");
  EXPECT_EQ(Eval(b, {{O::kLoadConst, mod}, {O::kFieldGet, nope}, {O::kHalt}}, vm.get()),
            "runtime error at t.mrv:2:1: undefined: m.nope");
}

}  // namespace
}  // namespace morvith::vm::testing
