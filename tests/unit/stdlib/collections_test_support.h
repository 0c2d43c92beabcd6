// Shared fixture of the collections table tests: constructors by name, method dispatch the way
// the engines do it (receiver first), and short value makers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "module_test_support.h"
#include "stdlib/modules/collections/collections.h"
#include "value/containers/wrappers.h"
#include "value/method_table.h"

namespace morvith::stdlib::collections::testing {

using value::Value;
using test_support::A;
using test_support::B;
using test_support::F;
using test_support::I;
using test_support::S;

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

  // The elements of an array printed in sorted order, for containers that keep none of their own.
  static std::string sorted(const Value& array) {
    std::vector<std::string> texts;
    for (const Value& v : array.as<value::Array>()->Elements()) texts.push_back(v.Inspect());
    std::sort(texts.begin(), texts.end());
    std::string out;
    for (const std::string& t : texts) out += t + " ";
    return out;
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
