// Reference counting, kind tags and the printing guard shared by every heap object.
#include "value/object.h"

#include <vector>

namespace morvith::value {

namespace {

std::atomic<uint16_t> gNextKind{static_cast<uint16_t>(ObjectKind::kFirstDynamic)};

// Destructors nest as deep as the value nests. Beyond this depth a released object is queued
// and deleted by the outermost destroy, so freeing a million nested arrays uses bounded stack.
constexpr int kMaxDestroyDepth = 64;
thread_local int tDestroyDepth = 0;
// Allocated only when something was queued; trivially destructible so that thread-exit order
// never matters.
thread_local std::vector<const RefCounted*>* tPending = nullptr;

// Deeper nesting than this prints as a cycle instead of exhausting the stack.
constexpr int kMaxInspectDepth = 1000;
thread_local const Object* tPrinting[kMaxInspectDepth];
thread_local int tPrintingDepth = 0;

}  // namespace

ObjectKind NewObjectKind() { return static_cast<ObjectKind>(gNextKind.fetch_add(1)); }

void RefCounted::releaseShared() const noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(this);
}

void RefCounted::destroy(const RefCounted* object) noexcept {
  if (tDestroyDepth >= kMaxDestroyDepth) {
    if (!tPending) tPending = new std::vector<const RefCounted*>();
    tPending->push_back(object);
    return;
  }
  ++tDestroyDepth;
  // Out of the cycle collector's registry before any part of the record is torn down.
  if (object->traced_) GcAccess::Untrack(object, object->gcNode());
  delete object;
  --tDestroyDepth;
  if (tDestroyDepth > 0 || !tPending) return;
  while (!tPending->empty()) {
    const RefCounted* next = tPending->back();
    tPending->pop_back();
    ++tDestroyDepth;
    if (next->traced_) GcAccess::Untrack(next, next->gcNode());
    delete next;
    --tDestroyDepth;
  }
  delete tPending;
  tPending = nullptr;
}

std::string Object::Inspect() const {
  std::string out;
  InspectTo(out);
  return out;
}

InspectGuard::InspectGuard(const Object* container) noexcept : cyclic_(false) {
  if (tPrintingDepth >= kMaxInspectDepth) {
    cyclic_ = true;
    return;
  }
  for (int i = 0; i < tPrintingDepth; ++i) {
    if (tPrinting[i] == container) {
      cyclic_ = true;
      return;
    }
  }
  tPrinting[tPrintingDepth++] = container;
}

InspectGuard::~InspectGuard() {
  if (!cyclic_) --tPrintingDepth;
}

}  // namespace morvith::value
