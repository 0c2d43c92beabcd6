// Struct: a named record of fields in definition order.
#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

int64_t Struct::fieldIndexSlow(const String* nameObj) const noexcept {
  std::string_view name = nameObj->view();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (internal::SameFieldName(fields_[i].name, name)) {
      internal::FieldHint& hint = internal::tFieldHints[(reinterpret_cast<uintptr_t>(nameObj) >> 4) &
                                                        (internal::kFieldHints - 1)];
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

void Struct::VisitRefs(RefVisitor& visit) const {
  for (const StructField& f : fields_) visit(f.value);
}

void Struct::ClearRefs() {
  std::vector<StructField> doomed = std::move(fields_);
  fields_.clear();
}

}  // namespace morvith::value
