/*
 * Fixes the exact shape and wording of what library functions hand back. Message builders such as
 * Requires return plain strings, Fail wraps such a string into a failure tuple, and Ok builds the
 * matching success tuple. Help text and module tables are checked on their own, and the last test
 * puts the pieces together in one small function called through its module entry. Comparisons are
 * verbatim, so a changed word or space in a message fails here.
 */
#include "stdlib/library.h"

#include <gtest/gtest.h>

namespace morvith::stdlib {
namespace {

using value::NullValue;

// Ok, Fail and FailWith give tuples with the error in the last slot, while RuntimeError and
// PlainError give bare values. The type is therefore checked beside the print.
TEST(LibraryTest, ResultForms) {
  struct Row {
    Value result;
    std::string_view type;
    std::string_view printed;
  };
  // Fail's second argument is the number of null slots before the error: 2 gives (None, None, bad
  // input), and without it there is one. FailWith puts the given value itself into the error slot,
  // so an error keeps its "ERROR: " prefix and a string prints bare.
  std::vector<Row> rows = {
      {Ok(Value::Integer(3)), "TUPLE", "(3, None)"},
      {Ok(NullValue), "TUPLE", "(None, None)"},
      {Ok({value::MakeString("a"), Value::Integer(2)}), "TUPLE", "(a, 2, None)"},
      {Fail("bad input"), "TUPLE", "(None, bad input)"},
      {Fail("bad input", 2), "TUPLE", "(None, None, bad input)"},
      {FailWith(value::MakeError("db down")), "TUPLE", "(None, ERROR: db down)"},
      {FailWith(value::MakeString("http failed")), "TUPLE", "(None, http failed)"},
      {RuntimeError("stop"), "ERROR", "ERROR: stop"},
      {PlainError("misuse"), "ERROR_VALUE", "misuse"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.result.Type(), r.type) << r.printed;
    EXPECT_EQ(r.result.Inspect(), r.printed);
  }
  // The error slot of a failure tuple is an ErrorValue; success slots are the shared null.
  Value failed = Fail("x");
  // The print alone cannot tell an error value from a string, as both show bare text, so the
  // slot's type is checked as well.
  EXPECT_EQ((*failed.as<value::Tuple>())[1].Type(), "ERROR_VALUE");
  Value ok = Ok(Value::Integer(1));
  EXPECT_TRUE((*ok.as<value::Tuple>())[1].isNull());
}

// Several families say nearly the same thing in different words, and each keeps its own wording:
// Requires spells the count out ("exactly one argument"), RequiresExactly writes digits ("exactly
// 1 argument").
TEST(LibraryTest, MessageFamilies) {
  // Only its type name, FLOAT64, reaches a message; the number 1.5 does not.
  Value f = Value::Float(1.5);
  // Builders that take a count choose between "argument" and "arguments" by it, and Requires turns
  // 0 into "no arguments". MethodCount takes no number and derives it from the parameter list:
  // "receiver, index, value" gives 3. In ColonCount the last number is the count received, and
  // WrongNumber's third argument turns want=1 into want>=1.
  std::vector<std::pair<std::string, std::string_view>> rows = {
      {Requires("strings.Len", 1), "strings.Len requires exactly one argument"},
      {Requires("box.Get", 1, "box"), "box.Get requires exactly one argument (box)"},
      {Requires("strings.Join", 2, "array, separator"),
       "strings.Join requires exactly two arguments (array, separator)"},
      {Requires("x.Three", 3), "x.Three requires exactly three arguments"},
      {Requires("x.Four", 4), "x.Four requires exactly four arguments"},
      {Requires("strings.NewBuilder", 0), "strings.NewBuilder requires no arguments"},
      {RequiresExactly("input.Prompt", 1, "message"),
       "input.Prompt requires exactly 1 argument (message)"},
      {RequiresExactly("f", 2), "f requires exactly 2 arguments"},
      {RequiresText("builder.WriteString", "1 argument", "string"),
       "builder.WriteString requires 1 argument (string)"},
      {RequiresAtLeastOne("fmt.Sprintf"), "fmt.Sprintf requires at least one argument"},
      {RequiresEither("arrays.push", 2, 3), "arrays.push requires 2 or 3 arguments"},
      {RequiresEither("assert.Assert", 1, 2, "condition, optional message"),
       "assert.Assert requires 1 or 2 arguments (condition, optional message)"},
      {TakesNoArguments("fmt.Stdout"), "fmt.Stdout takes no arguments"},
      {ArgumentMustBe("strings.Len", "string"), "argument to strings.Len must be string"},
      {ArgumentMustBe("box.Get", "a box (internal array)"),
       "argument to box.Get must be a box (internal array)"},
      {ArgumentsMustBe("strings.Substring", "(string, int, int)"),
       "arguments to strings.Substring must be (string, int, int)"},
      {PositionMustBe(1, "fmt.Sprintf", "string"), "first argument to fmt.Sprintf must be string"},
      {PositionMustBe(2, "exec.Command", "array"), "second argument to exec.Command must be array"},
      {PositionMustBe(3, "f", "int"), "third argument to f must be int"},
      {PositionMustBe(4, "f", "int"), "fourth argument to f must be int"},
      {ArgumentMustBeGot("arrays.length", "ARRAY", f),
       "argument to arrays.length must be ARRAY, got FLOAT64"},
      {PositionMustBeGot(2, "arrays.push", "ARRAY", NullValue),
       "second argument to arrays.push must be ARRAY, got NULL"},
      {RequiresType("unicode.RuneCount", "string argument"),
       "unicode.RuneCount requires string argument"},
      {ColonCount("config.ReadFile", 1, "filepath", 3),
       "config.ReadFile: expected 1 argument (filepath), got 3"},
      {ColonCount("db.Exec", 2, "conn, query", 0),
       "db.Exec: expected 2 arguments (conn, query), got 0"},
      {ColonType("db.Open", "driver", "string", Value::Integer(1)),
       "db.Open: driver must be a string, got INTEGER"},
      {WrongNumber(0, 1), "wrong number of arguments. got=0, want=1"},
      {WrongNumber(0, 1, true), "wrong number of arguments. got=0, want>=1"},
      {MethodCount("size", "receiver"), "size(receiver) expected 1 argument"},
      {MethodCount("reserve", "receiver, capacity"),
       "reserve(receiver, capacity) expected 2 arguments"},
      {MethodCount("insert_at", "receiver, index, value"),
       "insert_at(receiver, index, value) expected 3 arguments"},
      {InvalidReceiver("Stack", "push"), "invalid receiver for Stack.push"},
      {MustBeInteger("capacity"), "capacity must be an integer"},
      {RequiresArray("add_all"), "add_all requires an Array as argument"},
      {RequiresAnother("union", "Set"), "union requires another Set as argument"},
  };
  for (const auto& [got, want] : rows) EXPECT_EQ(got, want);
}

TEST(LibraryTest, HelpLayouts) {
  // Name and summary are joined by one space, then each call adds a block after a blank line.
  // Section indents its lines by two spaces, Closing does not. kErrorReturnLine supplies the
  // shared wording for the error result.
  std::string full = Help("Len", "returns the length of a string in bytes.")
                         .Syntax("strings.Len(s string) (int, error)")
                         .Section("Parameters", {"s string - the text"})
                         .Section("Returns", {"int - the length", kErrorReturnLine})
                         .Closing("Counts bytes, not runes.");
  EXPECT_EQ(full,
            "Len returns the length of a string in bytes.\n"
            "\n"
            "Syntax:\n"
            "  strings.Len(s string) (int, error)\n"
            "\n"
            "Parameters:\n"
            "  s string - the text\n"
            "\n"
            "Returns:\n"
            "  int - the length\n"
            "  error - None on success, error on failure\n"
            "\n"
            "Counts bytes, not runes.");
  // The short form takes a whole sentence with no name put before it, and keeps the signature on
  // the same line as its label.
  EXPECT_EQ(SignatureHelp("Reads a file.", "ReadFile(path string) (map, error)"),
            "Reads a file.\n\nSignature: ReadFile(path string) (map, error)");
}

TEST(LibraryTest, ModuleTablesAndATypicalFunction) {
  // The shape of a library function: count, then types, then the work.
  auto len = [](Args args) -> Value {
    // The count has to be checked first, because args[0] below may be read only once an argument
    // is known to exist.
    if (args.size() != 1) return Fail(Requires("strings.Len", 1));
    // The cast doubles as the type check: it gives null when the value is not a string.
    const value::String* s = args[0].as<value::String>();
    if (!s) return Fail(ArgumentMustBe("strings.Len", "string"));
    return Ok(Value::Integer(static_cast<int64_t>(s->size())));
  };
  // Each table entry is a name, its help text and the function itself.
  auto m = MakeModule("strings", {{"Len", "Len doc", len}});
  EXPECT_EQ(m->Name(), "strings");
  const value::BuiltinFunction* f = m->Functions().Find("Len");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name(), "Len");
  EXPECT_EQ(f->Doc(), "Len doc");

  struct Row {
    std::vector<Value> args;
    std::string_view printed;
  };
  // Two integers fail on the count although their type is wrong too, and a single integer fails on
  // the type, which shows the order of the checks.
  std::vector<Row> rows = {
      {{value::MakeString("abc")}, "(3, None)"},
      {{}, "(None, strings.Len requires exactly one argument)"},
      {{Value::Integer(1), Value::Integer(2)}, "(None, strings.Len requires exactly one argument)"},
      {{Value::Integer(1)}, "(None, argument to strings.Len must be string)"},
  };
  // Calls through the table entry rather than the lambda, so the stored function is what gets
  // tested.
  for (const Row& r : rows) EXPECT_EQ(f->Call(r.args).Inspect(), r.printed);
}

}  // namespace
}  // namespace morvith::stdlib
