// Tuple: a multiple result, header and elements in one allocation.
#include <new>

#include "value/value.h"

namespace morvith::value {

Tuple::Tuple(size_t n) noexcept : Traced(kKind), size_(n) {
  Value* p = items();
  for (size_t i = 0; i < n; ++i) new (p + i) Value();
  Track();
}

void Tuple::VisitRefs(RefVisitor& visit) const {
  for (const Value& v : Elements()) visit(v);
}

void Tuple::ClearRefs() {
  for (Value& v : Elements()) v.reset();
}

Tuple::~Tuple() {
  Value* p = items();
  for (size_t i = 0; i < size_; ++i) p[i].~Value();
}

Ref<Tuple> Tuple::Make(size_t n) {
  void* mem = ::operator new(sizeof(Tuple) + n * sizeof(Value));
  return Ref<Tuple>(new (mem) Tuple(n));
}

Ref<Tuple> Tuple::Make(std::span<const Value> elements) {
  Ref<Tuple> t = Make(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) (*t)[i] = elements[i];
  return t;
}

Ref<Tuple> Tuple::Make(std::initializer_list<Value> elements) {
  return Make(std::span<const Value>(elements.begin(), elements.size()));
}

void Tuple::InspectTo(std::string& out) const {
  InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "(...)";
    return;
  }
  out += '(';
  for (size_t i = 0; i < size_; ++i) {
    if (i) out += ", ";
    items()[i].InspectTo(out);
  }
  out += ')';
}

Value MakeTuple(std::initializer_list<Value> elements) { return Value(Tuple::Make(elements)); }

}  // namespace morvith::value
