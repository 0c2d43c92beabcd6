// Reference counting, kind tags and the printing guard shared by every heap object.
#include "value/object.h"

#include <algorithm>
#include <new>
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
// The containers being printed, outermost first: the first few in place, the rest in a list
// made only while a deeply nested value prints (every thread's local storage is zeroed when the
// thread starts, so it holds no room for the rare deep case).
constexpr int kNearPrinting = 32;
thread_local const Object* tPrinting[kNearPrinting];
thread_local std::vector<const Object*>* tPrintingDeep = nullptr;
thread_local int tPrintingDepth = 0;

}  // namespace

ObjectKind NewObjectKind() { return static_cast<ObjectKind>(gNextKind.fetch_add(1)); }

void RefCounted::releaseShared() const noexcept {
  if (refs_.load(std::memory_order_relaxed) & kPinned) return;
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(this);
}

namespace {

// Frees the records queued by nested destroys, and those their destructors queue in turn.
[[gnu::noinline]] void drainPending() noexcept {
  while (!tPending->empty()) {
    const RefCounted* next = tPending->back();
    tPending->pop_back();
    ++tDestroyDepth;
    if (GcAccess::IsTraced(next)) GcAccess::Untrack(next, next->gcNode());
    delete next;
    --tDestroyDepth;
  }
  delete tPending;
  tPending = nullptr;
}

[[gnu::noinline]] void queuePending(const RefCounted* object) {
  if (!tPending) tPending = new std::vector<const RefCounted*>();
  tPending->push_back(object);
}

}  // namespace

void RefCounted::destroy(const RefCounted* object) noexcept {
  int depth = tDestroyDepth;
  if (depth >= kMaxDestroyDepth) [[unlikely]] {
    queuePending(object);
    return;
  }
  tDestroyDepth = depth + 1;
  // Out of the cycle collector's registry before any part of the record is torn down.
  if (object->traced_) GcAccess::Untrack(object, object->gcNode());
  delete object;
  tDestroyDepth = depth;
  if (depth == 0 && tPending) [[unlikely]] drainPending();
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
  for (int i = 0; i < std::min(tPrintingDepth, kNearPrinting); ++i) {
    if (tPrinting[i] == container) {
      cyclic_ = true;
      return;
    }
  }
  if (tPrintingDeep) {
    if (std::find(tPrintingDeep->begin(), tPrintingDeep->end(), container) !=
        tPrintingDeep->end()) {
      cyclic_ = true;
      return;
    }
  }
  if (tPrintingDepth < kNearPrinting) {
    tPrinting[tPrintingDepth] = container;
  } else {
    try {
      if (!tPrintingDeep) tPrintingDeep = new std::vector<const Object*>();
      tPrintingDeep->push_back(container);
    } catch (const std::bad_alloc&) {
      cyclic_ = true;  // no memory to go deeper: stop here as at the depth limit
      return;
    }
  }
  ++tPrintingDepth;
}

InspectGuard::~InspectGuard() {
  if (cyclic_) return;
  if (--tPrintingDepth >= kNearPrinting) {
    tPrintingDeep->pop_back();
    if (tPrintingDeep->empty()) {
      delete tPrintingDeep;
      tPrintingDeep = nullptr;
    }
  }
}

}  // namespace morvith::value
