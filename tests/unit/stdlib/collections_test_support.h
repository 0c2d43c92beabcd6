// Shared fixture of the collections table tests: constructors by name, method dispatch the way
// the engines do it (receiver first), and short value makers.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "stdlib/modules/collections/collections.h"
#include "value/containers/wrappers.h"
#include "value/method_table.h"

namespace morvith::stdlib::collections::testing {

using value::Value;

inline Value I(int64_t i) { return Value::Integer(i); }
inline Value F(double f) { return Value::Float(f); }
inline Value S(std::string_view s) { return value::MakeString(s); }
inline Value B(bool b) { return Value::Boolean(b); }
inline Value A(std::vector<Value> elements) { return value::MakeArray(std::move(elements)); }

class CollectionsTest : public ::testing::Test {
 protected:
  void SetUp() override { module_ = CollectionsModule(); }

  Value make(std::string_view ctor, std::vector<Value> args = {}) {
    const value::BuiltinFunction* f = module_->Functions().Find(ctor);
    EXPECT_NE(f, nullptr) << ctor;
    return f ? f->Call(args) : Value();
  }

  // receiver.method(args...); a missing method fails the test and gives null.
  Value call(const Value& receiver, std::string_view method, std::vector<Value> args = {}) {
    const value::BuiltinFunction* m = value::FindMethod(receiver, method);
    EXPECT_NE(m, nullptr) << method;
    if (!m) return Value();
    args.insert(args.begin(), receiver);
    return m->Call(args);
  }

  // Calls `method` of the table of `typeName` with a raw argument list (receiver included).
  Value callRaw(std::string_view typeName, std::string_view method, std::vector<Value> args) {
    const value::MethodTableInfo* info = value::MethodsForType(typeName);
    EXPECT_NE(info, nullptr) << typeName;
    const value::BuiltinFunction* m = info ? info->table->Find(method) : nullptr;
    EXPECT_NE(m, nullptr) << method;
    return m ? m->Call(args) : Value();
  }

  value::Ref<value::Module> module_;
};

// One method call and the printed form of its result (errors print "ERROR: ...").
struct CallRow {
  std::string_view method;
  std::vector<Value> args;  // after the receiver
  std::string_view printed;
};

}  // namespace morvith::stdlib::collections::testing
