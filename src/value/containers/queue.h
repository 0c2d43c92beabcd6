// Queue engine: a ring buffer of slots that doubles when full and halves (never below 16 slots)
// when it falls under a quarter full. Emptied slots hold no reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/containers/task_lock.h"
#include "value/value.h"

namespace morvith::value::containers {

class Queue final : public Traced<RefCounted>, public TaskLocked {
 public:
  Queue() noexcept { Track(); }
  static constexpr int64_t kMaxCapacity = Array::kMaxRoom;

  // A negative capacity counts as 16; a capacity above kMaxCapacity is clamped.
  static Ref<Queue> NewQueueWithCapacity(int64_t capacity);

  void Enqueue(Value v);
  // The front element, or NullValue when empty.
  Value Dequeue();
  Value Peek() const;
  bool IsEmpty() const noexcept { return size_ == 0; }
  int64_t Size() const noexcept { return static_cast<int64_t>(size_); }
  int64_t Capacity() const noexcept { return static_cast<int64_t>(slots_.size()); }
  // Slot of the front element (layout observers for tests and the concurrent form).
  int64_t Head() const noexcept { return static_cast<int64_t>(head_); }
  void Clear() noexcept;
  Ref<Array> ToArray() const;
  // NullValue, or an Error when n exceeds kMaxCapacity.
  Value Reserve(int64_t n);
  void EnqueueAll(const Array& values);
  // The front min(count, size) elements, front first.
  Ref<Array> DequeueAll(int64_t count);

  // Front to back.
  std::vector<Value> Elements() const;
  void InspectTo(std::string& out) const;

 private:
  // Copies the elements front first into slots 0, 1, ... of `slots` new slots.
  void relayout(size_t slots);
  Value takeFront();
  void shrinkAfterRemoval();

  void VisitRefs(RefVisitor& visit) const override {
    for (const Value& v : slots_) visit(v);
  }
  void ClearRefs() override {
    std::vector<Value> doomed(slots_.size());
    doomed.swap(slots_);
    head_ = tail_ = size_ = 0;
  }

  std::vector<Value> slots_;
  size_t head_ = 0;
  size_t tail_ = 0;
  size_t size_ = 0;
};

}  // namespace morvith::value::containers
