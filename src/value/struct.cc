// Struct: a named record of fields in definition order.
#include <array>
#include <cstdint>

#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

namespace {

// The field index each name constant was last found at, direct-mapped by the constant's
// address. Only a hint: it is used after checking the name stored there, so a stale or
// colliding entry costs one scan, never a wrong field.
struct FieldHint {
  const String* name = nullptr;
  uint32_t index = 0;
};
constexpr size_t kFieldHints = 256;
thread_local std::array<FieldHint, kFieldHints> tFieldHints;

}  // namespace

int64_t Struct::FieldIndex(const String* nameObj) const noexcept {
  std::string_view name = nameObj->view();
  FieldHint& hint = tFieldHints[(reinterpret_cast<uintptr_t>(nameObj) >> 4) & (kFieldHints - 1)];
  if (hint.name == nameObj && hint.index < fields_.size() && fields_[hint.index].name == name) {
    return hint.index;
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) {
      hint.name = nameObj;
      hint.index = static_cast<uint32_t>(i);
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

Value* Struct::Field(std::string_view name) noexcept {
  for (StructField& f : fields_)
    if (f.name == name) return &f.value;
  return nullptr;
}

const Value* Struct::Field(std::string_view name) const noexcept {
  return const_cast<Struct*>(this)->Field(name);
}

void Struct::SetField(std::string_view name, Value value) {
  if (Value* v = Field(name)) {
    *v = std::move(value);
    return;
  }
  fields_.push_back(StructField{std::string(name), std::move(value)});
}

void Struct::InspectTo(std::string& out) const {
  out += typeName_;
  InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "{...}";
    return;
  }
  ReadAccess access(*this);  // a task may change the contents meanwhile
  out += '{';
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += ", ";
    out += fields_[i].name;
    out += ": ";
    fields_[i].value.InspectTo(out);
  }
  out += '}';
}

}  // namespace morvith::value
