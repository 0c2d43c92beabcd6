// Shared pieces of the library module tests: short value makers, calling a module function by
// name, two printed forms that keep look-alike results apart, and a table-row runner.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/strconv.h"
#include "value/value.h"

namespace morvith::stdlib::test_support {

using value::Value;

inline Value I(int64_t i) { return Value::Integer(i); }
inline Value F(double f) { return Value::Float(f); }
inline Value S(std::string_view s) { return value::MakeString(s); }
inline Value B(bool b) { return Value::Boolean(b); }
inline Value A(std::vector<Value> elements) { return value::MakeArray(std::move(elements)); }
inline const Value N = value::NullValue;

// The module `Make` builds, made once per test binary.
template <value::Ref<value::Module> (*Make)()>
const value::Module& ModuleOf() {
  static const value::Ref<value::Module> m = Make();
  return *m;
}

// Calls function `fn` of the module `Make` builds; a missing name fails the test and gives null.
template <value::Ref<value::Module> (*Make)()>
Value CallModule(std::string_view fn, std::vector<Value> args) {
  const value::BuiltinFunction* f = ModuleOf<Make>().Functions().Find(fn);
  EXPECT_NE(f, nullptr) << fn;
  return f ? f->Call(args) : Value();
}

// Strings quoted and error values marked by '!', so that an empty string, an empty array and an
// error value with the same text stay apart. Runtime errors print as "ERROR: <message>".
inline std::string Show(const Value& v) {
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

// "TYPE printed-form", slot by slot for a tuple, so that 2, 2.0 and "2" stay apart.
inline std::string Typed(const Value& v) {
  if (const auto* t = v.as<value::Tuple>()) {
    std::string out = "(";
    for (size_t i = 0; i < t->size(); ++i) {
      if (i) out += ", ";
      out += std::string((*t)[i].Type()) + " " + (*t)[i].Inspect();
    }
    return out + ")";
  }
  return std::string(v.Type()) + " " + v.Inspect();
}

// One call of a module function and the rendered result it should give.
struct Row {
  std::string_view fn;
  std::vector<Value> args;
  std::string want;
};

// Checks render(call(fn, args)) against each row's `want`; a failure names the function and its
// arguments (long ones cut short).
template <class Call, class Render>
void ExpectRows(const std::vector<Row>& rows, Call call, Render render) {
  for (const Row& r : rows) {
    std::string args;
    for (const Value& a : r.args) args += Show(a).substr(0, 80) + " ";
    EXPECT_EQ(render(call(r.fn, r.args)), r.want) << r.fn << " " << args;
  }
}

}  // namespace morvith::stdlib::test_support
