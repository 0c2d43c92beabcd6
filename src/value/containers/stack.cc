// Stack engine.
#include "value/containers/stack.h"

#include <algorithm>

#include "value/containers/common.h"

namespace morvith::value::containers {

namespace {
// Keeps the elements in a vector whose back is the top, next to a capacity of its own that decides
// when to grow or shrink. Pushes make room before they store; pops take their elements out first
// and then let shrinkAfterRemoval judge the size that is left. Both directions go through
// reallocate, which sets the vector's room and capacity_ together.
constexpr int64_t kMinShrunk = 16;
}

Ref<Stack> Stack::NewStackWithCapacity(int64_t capacity) {
  if (capacity < 0) capacity = 16;
  Ref<Stack> s = MakeRef<Stack>();
  s->reallocate(std::min(capacity, kMaxCapacity));
  return s;
}

// Moves the elements into a fresh vector, since reserve on the old one could not shrink it.
// `capacity` must be at least Size().
void Stack::reallocate(int64_t capacity) {
  std::vector<Value> fresh;
  fresh.reserve(static_cast<size_t>(capacity));
  for (Value& v : elements_) fresh.push_back(std::move(v));
  elements_.swap(fresh);
  capacity_ = capacity;
}

void Stack::Push(Value v) {
  if (Size() == capacity_) reallocate(capacity_ == 0 ? 16 : capacity_ * 2);
  elements_.push_back(std::move(v));
}

void Stack::shrinkAfterRemoval() {
  int64_t size = Size();
  // Capacity 64 stays at 16 elements and drops to 32 at 15. One call halves once at most, and an
  // emptied stack keeps its capacity.
  if (size >= 1 && size < capacity_ / 4 && capacity_ > kMinShrunk)
    reallocate(std::max(kMinShrunk, capacity_ / 2));
}

Value Stack::Pop() {
  if (elements_.empty()) return NullValue;
  Value top = std::move(elements_.back());
  elements_.pop_back();
  shrinkAfterRemoval();
  return top;
}

Value Stack::Peek() const { return elements_.empty() ? NullValue : elements_.back(); }

Ref<Array> Stack::ToArray() const { return MakeRef<Array>(elements_); }

Value Stack::Reserve(int64_t n) {
  // Tested before the limit, so a stack that pushes have grown past kMaxCapacity still accepts any
  // n it already covers.
  if (n <= capacity_) return NullValue;
  if (n > kMaxCapacity) return CapacityError(n, kMaxCapacity);
  reallocate(n);
  return NullValue;
}

void Stack::PushAll(const Array& values) {
  const auto& items = values.Elements();
  if (items.empty()) return;
  int64_t need = Size() + static_cast<int64_t>(items.size());
  if (capacity_ < need) {
    // Doubles until the batch fits: 10 elements in 16 slots plus 30 more need 40, so 16 becomes
    // 32, then 64.
    int64_t c = capacity_ == 0 ? 16 : capacity_;
    while (c < need) c *= 2;
    reallocate(c);
  }
  elements_.insert(elements_.end(), items.begin(), items.end());
}

Ref<Array> Stack::PopAll(int64_t count) {
  if (count <= 0) return MakeRef<Array>();
  size_t k = static_cast<size_t>(std::min(count, Size()));
  auto from = elements_.end() - static_cast<std::ptrdiff_t>(k);
  std::vector<Value> taken(std::make_move_iterator(from), std::make_move_iterator(elements_.end()));
  // The moved-from tail must go before the shrink test, which reads Size().
  elements_.erase(from, elements_.end());
  shrinkAfterRemoval();
  return MakeRef<Array>(std::move(taken));
}

// Once tasks run, the elements are copied under the lock and printed after it is released: an
// element may be a container whose printing takes its own lock.
void Stack::InspectTo(std::string& out) const {
  if (!ConcurrentUse()) {
    InspectSequence(this, elements_, out);
    return;
  }
  std::vector<Value> items;
  {
    TaskGuard guard(*this, TaskGuard::kShared);
    items = elements_;
  }
  InspectSequence(this, items, out);
}

}  // namespace morvith::value::containers
