#include "stdlib/modules/errors/errors.h"

#include <gtest/gtest.h>

#include "base/strconv.h"
#include "value/value.h"

namespace morvith::stdlib::modules::errors {
namespace {

using value::Value;

// Results rendered with strings quoted and error values marked by '!', so that an error value
// cannot pass for a string with the same text.
std::string Show(const Value& v) {
  auto list = [](std::span<const Value> items, char open, char close) {
    std::string s(1, open);
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + Show(items[i]);
    return s + close;
  };
  if (const auto* t = v.as<value::Tuple>()) return list(t->Elements(), '(', ')');
  if (const auto* a = v.as<value::Array>()) return list(a->Elements(), '[', ']');
  if (const auto* s = v.as<value::String>()) return base::Quote(s->view());
  if (const auto* e = v.as<value::ErrorValue>()) return "!" + e->Message();
  return v.Inspect();
}

Value Call(std::string_view fn, std::vector<Value> args) {
  static const value::Ref<value::Module> m = Module();
  return m->Functions().Find(fn)->Call(args);
}

Value S(std::string_view s) { return value::MakeString(s); }
Value I(int64_t i) { return Value::Integer(i); }

TEST(ErrorsModuleTest, NewAndErrorf) {
  struct Row {
    std::string_view fn;
    std::vector<Value> args;
    std::string_view want;
  };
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
  for (const Row& r : rows) EXPECT_EQ(Show(Call(r.fn, r.args)), r.want) << r.fn << " " << r.want;
}

TEST(ErrorsModuleTest, ValueSlotHoldsAnErrorValueThatPrintsAsTheMessage) {
  Value t = Call("New", {S("boom")});
  const Value& made = (*t.as<value::Tuple>())[0];
  EXPECT_EQ(made.Type(), "ERROR_VALUE");
  EXPECT_EQ(made.Inspect(), "boom");
}

TEST(ErrorsModuleTest, TableNamesAndHelp) {
  value::Ref<value::Module> m = Module();
  EXPECT_EQ(m->Name(), "errors");
  ASSERT_EQ(m->Functions().size(), 2u);
  EXPECT_NE(m->Functions().Find("New")->Doc().find("errors.New(message string) (error, error)"),
            std::string::npos);
  EXPECT_NE(m->Functions().Find("Errorf")->Doc().find(
                "errors.Errorf(format string, args...) (error, error)"),
            std::string::npos);
}

}  // namespace
}  // namespace morvith::stdlib::modules::errors
