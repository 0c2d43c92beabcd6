// Tuple: a multiple result, header and elements in one allocation.
#include <new>

#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

namespace {

// A pair that nothing else holds, kept for the next pair this thread makes: library calls
// return their results as pairs, and a loop of such calls would otherwise allocate one (and
// register it with the cycle collector) per call. The spare stays registered; its elements are
// null, so it holds nothing alive. (A plain pointer, which costs no initialisation check per
// use; the owner below frees it when the thread ends.)
using internal::tSparePair;
thread_local bool tSpareOwned = false;

struct SpareOwner {
  ~SpareOwner() {
    if (tSparePair) Ref<Tuple>::adopt(std::exchange(tSparePair, nullptr));
  }
};

void keepSpare(Tuple* t) {
  if (!tSpareOwned) {
    static thread_local SpareOwner owner;
    tSpareOwned = true;
  }
  tSparePair = t;
}

}  // namespace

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

void Tuple::operator delete(Tuple* t, std::destroying_delete_t) noexcept {
  size_t bytes = sizeof(Tuple) + t->size_ * sizeof(Value);
  t->~Tuple();
  FreeSmall(t, bytes);
}

Ref<Tuple> Tuple::Make(size_t n) {
  if (n == 2 && tSparePair) return Ref<Tuple>::adopt(std::exchange(tSparePair, nullptr));
  void* mem = AllocSmall(sizeof(Tuple) + n * sizeof(Value));
  return Ref<Tuple>(new (mem) Tuple(n));
}

Value internal::NewPair(Value&& first) {
  Ref<Tuple> t = Tuple::Make(2);
  (*t)[0] = std::move(first);
  return Value(std::move(t));
}

Ref<Tuple> Tuple::Make(std::span<const Value> elements) {
  Ref<Tuple> t = Make(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) (*t)[i] = elements[i];
  return t;
}

Ref<Tuple> Tuple::Make(std::initializer_list<Value> elements) {
  return Make(std::span<const Value>(elements.begin(), elements.size()));
}

bool Tuple::Recycle(Value& v) noexcept {
  auto* t = v.as<Tuple>();
  if (!t || t->size_ != 2 || t->refCount() != 1 || tSparePair || ConcurrentUse()) return false;
  // Dropping an element can free further records but never reaches this pair (`v` is its one
  // holder), so the pair is whole again when it becomes the spare.
  t->items()[0].reset();
  t->items()[1].reset();
  if (tSparePair) {
    v.reset();
    return true;
  }
  ::new (&v) Value();  // `v`'s reference passes to the spare
  keepSpare(t);
  return true;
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
