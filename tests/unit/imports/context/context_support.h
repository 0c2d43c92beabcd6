// Test doubles for the module-context component: compiled functions and a clock the test
// moves by hand.
#pragma once

#include <memory>
#include <string>

#include "imports/context/module_context_manager.h"
#include "value/value.h"

namespace morvith::imports::context::testing {

// A function is known by its kind number alone: 1 is an init function, 2 a main function and 0 any
// other. The name plays no part in IsInitFunction.
struct FakeFunction : CompiledFunctionInterface {
  FakeFunction(int kind, std::string name, int params)
      : kind(kind), name(std::move(name)), params(params) {}
  int GetFunctionTypeInt() const override { return kind; }
  std::string GetName() const override { return name; }
  int GetParamCount() const override { return params; }
  bool IsInitFunction() const override { return kind == 1; }
  int kind;
  std::string name;
  int params;
};

// Init functions must take no parameters; a count above 0 builds one that the manager refuses to
// run.
inline FunctionRef Init(int params = 0) {
  return std::make_shared<FakeFunction>(1, "init", params);
}
inline FunctionRef Main() { return std::make_shared<FakeFunction>(2, "main", 0); }
inline FunctionRef Regular() { return std::make_shared<FakeFunction>(0, "helper", 1); }

struct ManualClock {
  TimePoint now = TimePoint(std::chrono::seconds(1700000000));
  // The returned function points back at this object, so the clock must outlive every manager
  // using it, and a later advance() is seen at once.
  Clock clock() {
    return [this] { return now; };
  }
  void advance(Duration d) { now += d; }
};

inline value::Value Int(int64_t i) { return value::Value::Integer(i); }

struct FakeVM : VMInterface {};

}  // namespace morvith::imports::context::testing
