// Reference counting, kind tags and the printing guard shared by every heap object.
#include "value/object.h"

#include <vector>

namespace morvith::value {

namespace {

std::atomic<uint16_t> gNextKind{static_cast<uint16_t>(ObjectKind::kFirstDynamic)};

// Objects whose count reached zero while another destructor was running on this thread.
thread_local bool tDestroying = false;
thread_local std::vector<const RefCounted*> tPending;

// Deeper nesting than this prints as a cycle instead of exhausting the stack.
constexpr int kMaxInspectDepth = 1000;
thread_local const Object* tPrinting[kMaxInspectDepth];
thread_local int tPrintingDepth = 0;

}  // namespace

ObjectKind NewObjectKind() { return static_cast<ObjectKind>(gNextKind.fetch_add(1)); }

void RefCounted::destroy(const RefCounted* object) noexcept {
  if (tDestroying) {
    tPending.push_back(object);
    return;
  }
  tDestroying = true;
  delete object;
  while (!tPending.empty()) {
    const RefCounted* next = tPending.back();
    tPending.pop_back();
    delete next;
  }
  tDestroying = false;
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
