// BuiltinFunction, the name-to-function table, and Module.
#include "value/value.h"

namespace morvith::value {

void BuiltinFunction::InspectTo(std::string& out) const {
  out += "[builtin function: ";
  out += name_;
  out += ']';
}

// Keeps order_ in first-registration order while index_ maps each name to its position there.
// Adding a known name swaps the function in place, so the name keeps its original position.
void FunctionTable::Add(std::string name, Ref<BuiltinFunction> fn) {
  auto it = index_.find(std::string_view(name));
  if (it != index_.end()) {
    order_[it->second].second = std::move(fn);
    return;
  }
  // Must run before the append: order_.size() is still the new entry's position, and name is
  // copied here before the next line moves it away.
  index_.emplace(name, order_.size());
  order_.emplace_back(std::move(name), std::move(fn));
}

// Gives null for an unknown name; otherwise the pointer is borrowed, since the table keeps its own
// reference.
const BuiltinFunction* FunctionTable::Find(std::string_view name) const noexcept {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : order_[it->second].second.get();
}

void Module::Add(std::string name, DocText doc, NativeFn fn, BuiltinFunction::FloatFn floatForm,
                 BuiltinFunction::IntFn intForm) {
  auto f = MakeRef<BuiltinFunction>(name, std::move(doc), std::move(fn));
  f->SetFloatForm(floatForm);
  f->SetIntForm(intForm);
  functions_.Add(std::move(name), std::move(f));
}

void Module::InspectTo(std::string& out) const {
  out += "[module ";
  out += name_;
  out += ']';
}

}  // namespace morvith::value
