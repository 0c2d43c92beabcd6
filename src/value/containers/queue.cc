// Queue engine.
#include "value/containers/queue.h"

#include <algorithm>

#include "value/containers/common.h"

namespace morvith::value::containers {

namespace {
// Stores the queue in a ring of slots: size_ values start at head_ and wrap past the end, and
// tail_ is the next free slot. Enqueue and EnqueueAll grow through relayout before writing;
// Dequeue and DequeueAll empty slots through takeFront and then consider shrinking. This constant
// is the smallest capacity a shrink may leave.
constexpr size_t kMinShrunk = 16;
}

Ref<Queue> Queue::NewQueueWithCapacity(int64_t capacity) {
  if (capacity < 0) capacity = 16;
  Ref<Queue> q = MakeRef<Queue>();
  // Capacities above kMaxCapacity are silently clamped, whereas Reserve reports an Error for them.
  q->slots_.resize(static_cast<size_t>(std::min(capacity, kMaxCapacity)));
  return q;
}

// Requires slots >= size_. Unwraps the ring to start at 0: with capacity 4, head_ 3 and size_ 2,
// slots 3 and 0 move to 0 and 1. The modulo sets tail_ to 0 when the new ring is exactly full.
void Queue::relayout(size_t slots) {
  std::vector<Value> fresh(slots);
  size_t capacity = slots_.size();
  for (size_t i = 0; i < size_; ++i) fresh[i] = std::move(slots_[(head_ + i) % capacity]);
  slots_.swap(fresh);
  head_ = 0;
  tail_ = slots == 0 ? 0 : size_ % slots;
}

void Queue::Enqueue(Value v) {
  // Growing first also guarantees a nonzero slot count for the modulo below.
  if (size_ == slots_.size()) relayout(slots_.empty() ? 16 : slots_.size() * 2);
  slots_[tail_] = std::move(v);
  tail_ = (tail_ + 1) % slots_.size();
  ++size_;
}

Value Queue::takeFront() {
  Value front = std::move(slots_[head_]);
  // Resets the vacated slot so the ring holds no leftover value there.
  slots_[head_] = Value();
  head_ = (head_ + 1) % slots_.size();
  --size_;
  return front;
}

void Queue::shrinkAfterRemoval() {
  size_t capacity = slots_.size();
  // Capacity 64 with 15 values shrinks to 32; capacity 20 with 4 stops at 16. An emptied queue
  // keeps its slots.
  if (size_ >= 1 && size_ < capacity / 4 && capacity > kMinShrunk)
    relayout(std::max(kMinShrunk, capacity / 2));
}

Value Queue::Dequeue() {
  if (size_ == 0) return NullValue;
  Value front = takeFront();
  shrinkAfterRemoval();
  return front;
}

Value Queue::Peek() const { return size_ == 0 ? NullValue : slots_[head_]; }

void Queue::Clear() noexcept {
  for (Value& slot : slots_) slot = Value();
  head_ = tail_ = size_ = 0;
}

std::vector<Value> Queue::Elements() const {
  std::vector<Value> out;
  out.reserve(size_);
  for (size_t i = 0; i < size_; ++i) out.push_back(slots_[(head_ + i) % slots_.size()]);
  return out;
}

Ref<Array> Queue::ToArray() const { return MakeRef<Array>(Elements()); }

Value Queue::Reserve(int64_t n) {
  if (n <= Capacity()) return NullValue;
  if (n > kMaxCapacity) return CapacityError(n, kMaxCapacity);
  relayout(static_cast<size_t>(n));
  return NullValue;
}

void Queue::EnqueueAll(const Array& values) {
  const auto& items = values.Elements();
  if (items.empty()) return;
  size_t need = size_ + items.size();
  // Doubles until everything fits, then moves once: 16 slots and a need of 40 give 64.
  if (slots_.size() < need) {
    size_t c = slots_.empty() ? 16 : slots_.size();
    while (c < need) c *= 2;
    relayout(c);
  }
  for (const Value& v : items) {
    slots_[tail_] = v;
    tail_ = (tail_ + 1) % slots_.size();
    ++size_;
  }
}

Ref<Array> Queue::DequeueAll(int64_t count) {
  if (count <= 0) return MakeRef<Array>();
  size_t k = static_cast<size_t>(std::min(count, Size()));
  std::vector<Value> taken;
  taken.reserve(k);
  for (size_t i = 0; i < k; ++i) taken.push_back(takeFront());
  // Runs once after the whole batch, so capacity is at most halved however many values were taken.
  shrinkAfterRemoval();
  return MakeRef<Array>(std::move(taken));
}

void Queue::InspectTo(std::string& out) const {
  // Copied under the lock, printed after it is released (elements may be containers).
  std::vector<Value> items;
  {
    TaskGuard guard(*this, TaskGuard::kShared);
    items = Elements();
  }
  InspectSequence(this, items, out);
}

}  // namespace morvith::value::containers
