/*
 * Checks the errors module, whose New and Errorf build error values from a message or from a
 * format with arguments. Both return a pair: the first slot holds the error that was made, and the
 * second reports misuse of the call itself. The tests cover the printed pairs, the kind of the
 * value in the first slot, and the table of functions with its help texts.
 */
#include "stdlib/modules/errors/errors.h"

#include <gtest/gtest.h>

#include "value/value.h"
#include "module_test_support.h"

namespace morvith::stdlib::modules::errors {
namespace {

using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

TEST(ErrorsModuleTest, NewAndErrorf) {
  // "(!disk full, None)" is thus a success and "(None, !...)" a failed call. Too few arguments for
  // the format is not a failure: "%d and %d" with 1 still makes an error, with %!d(MISSING) in its
  // message.
  std::vector<Row> rows = {
      {"New", {S("disk full")}, "(!disk full, None)"},
      {"New", {S("")}, "(!, None)"},
      {"New", {}, "(None, !wrong number of arguments. got=0, want=1)"},
      {"New", {S("a"), S("b")}, "(None, !wrong number of arguments. got=2, want=1)"},
      {"New", {I(42)}, "(None, !argument to errors.New must be STRING, got INTEGER)"},
      {"Errorf", {}, "(None, !wrong number of arguments. got=0, want>=1)"},
      {"Errorf", {value::NullValue}, "(None, !first argument to errors.Errorf must be STRING, got NULL)"},
      {"Errorf", {S("file %s: code %d"), S("a.txt"), I(7)}, "(!file a.txt: code 7, None)"},
      {"Errorf", {S("%v|%t"), value::NullValue, value::TrueValue}, "(!None|true, None)"},
      {"Errorf", {S("%v"), value::MakeArray({I(1), S("x")})}, "(![1, x], None)"},
      // Floats arrive as their printed form: %v shows it, numeric verbs show the wrong-kind marker.
      {"Errorf", {S("%v"), Value::Float(2.5)}, "(!2.5, None)"},
      {"Errorf", {S("%f"), Value::Float(2.5)}, "(!%!f(string=2.5), None)"},
      {"Errorf", {S("%d and %d"), I(1)}, "(!1 and %!d(MISSING), None)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(ErrorsModuleTest, ValueSlotHoldsAnErrorValueThatPrintsAsTheMessage) {
  Value t = Call("New", {S("boom")});
  // The reference points into the tuple, so t has to stay alive while made is used.
  const Value& made = (*t.as<value::Tuple>())[0];
  EXPECT_EQ(made.Type(), "ERROR_VALUE");
  EXPECT_EQ(made.Inspect(), "boom");
}

TEST(ErrorsModuleTest, TableNamesAndHelp) {
  value::Ref<value::Module> m = Module();
  EXPECT_EQ(m->Name(), "errors");
  // Adding a function to the module means raising this count.
  ASSERT_EQ(m->Functions().size(), 2u);
  EXPECT_NE(m->Functions().Find("New")->Doc().find("errors.New(message string) (error, error)"),
            std::string::npos);
  EXPECT_NE(m->Functions().Find("Errorf")->Doc().find(
                "errors.Errorf(format string, args...) (error, error)"),
            std::string::npos);
}

}  // namespace
}  // namespace morvith::stdlib::modules::errors
