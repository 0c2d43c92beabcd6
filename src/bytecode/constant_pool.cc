// Hashed de-duplication of constants and global names.
#include "bytecode/constant_pool.h"

#include <bit>
#include <string>

namespace morvith::bytecode {

// Hands out 32-bit indexes into one CodeUnit, whose Constants and Names only grow here. The hash
// maps beside the unit remember the index each key got first, so reordering or removing entries
// would make those remembered indexes wrong. Strings arriving through addConstant or addString
// share one map and so one index.
int32_t ConstantPool::append(value::Value v) {
  unit_->Constants.push_back(std::move(v));
  return static_cast<int32_t>(unit_->Constants.size() - 1);
}

int32_t ConstantPool::addConstant(const value::Value& v) {
  switch (v.tag()) {
    case value::Value::Tag::kInteger: {
      auto [it, added] = integers_.try_emplace(v.asInteger(), 0);
      // A new key goes in with a placeholder 0, which the real index replaces at once; a known key
      // keeps its index.
      if (added) it->second = append(v);
      return it->second;
    }
    case value::Value::Tag::kFloat: {
      // Keying by bits also lets a NaN match an earlier NaN with the same bits, which comparing by
      // value never would.
      auto [it, added] = floats_.try_emplace(std::bit_cast<uint64_t>(v.asFloat()), 0);
      if (added) it->second = append(v);
      return it->second;
    }
    case value::Value::Tag::kBoolean: {
      int32_t& slot = booleans_[v.asBoolean() ? 1 : 0];
      // -1 marks a boolean not yet in the pool, since 0 is a valid index.
      if (slot < 0) slot = append(v);
      return slot;
    }
    case value::Value::Tag::kObject:
      if (const auto* s = v.as<value::String>()) {
        auto it = strings_.find(s->view());
        if (it != strings_.end()) return it->second;
        int32_t index = append(v);
        strings_.emplace(std::string(s->view()), index);
        return index;
      }
      return append(v);
    case value::Value::Tag::kNull:
      break;
  }
  return append(v);
}

int32_t ConstantPool::addString(std::string_view s) {
  auto it = strings_.find(s);
  if (it != strings_.end()) return it->second;
  int32_t index = append(value::MakeString(s));
  strings_.emplace(std::string(s), index);
  return index;
}

int32_t ConstantPool::addName(std::string_view name) {
  auto it = names_.find(name);
  if (it != names_.end()) return it->second;
  unit_->Names.emplace_back(name);
  int32_t index = static_cast<int32_t>(unit_->Names.size() - 1);
  names_.emplace(std::string(name), index);
  return index;
}

}  // namespace morvith::bytecode
