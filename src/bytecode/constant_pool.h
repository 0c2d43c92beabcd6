// The de-duplicated tables of one compilation: the constant pool and the global names. Equal
// integers, floats (same bits, so 0.0 and -0.0 stay apart), strings and booleans share one
// entry; null values, functions and errors always get their own. Look-ups are hashed, so
// adding stays constant-time however large the pool grows.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "bytecode/bytecode_module.h"
#include "bytecode/symbol_table.h"
#include "value/value.h"

namespace morvith::bytecode {

class ConstantPool {
 public:
  ConstantPool() : unit_(value::MakeRef<CodeUnit>()) {}

  // Index of an equal shareable constant already in the pool, else of the appended value.
  int32_t addConstant(const value::Value& v);
  // Index of name in the global names, appending it when new.
  int32_t addName(std::string_view name);

  // Shorthands for the common constant kinds.
  int32_t addInteger(int64_t i) { return addConstant(value::Value::Integer(i)); }
  int32_t addString(std::string_view s);
  int32_t addNull() { return append(value::Value()); }

  const value::Ref<CodeUnit>& unit() const { return unit_; }
  size_t size() const { return unit_->Constants.size(); }

 private:
  int32_t append(value::Value v);

  value::Ref<CodeUnit> unit_;
  std::unordered_map<int64_t, int32_t> integers_;
  std::unordered_map<uint64_t, int32_t> floats_;  // keyed by the bit pattern
  StringMap<int32_t> strings_;
  int32_t booleans_[2] = {-1, -1};
  StringMap<int32_t> names_;
};

}  // namespace morvith::bytecode
