// Stack engine: a growable sequence, bottom first, whose capacity doubles when full and halves
// (never below 16) when it falls under a quarter full.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/containers/task_lock.h"
#include "value/value.h"

namespace morvith::value::containers {

class Stack final : public Traced<RefCounted>, public TaskLocked {
 public:
  Stack() noexcept { Track(); }
  // Largest capacity a script may request (constructor or Reserve); growth by pushing is free.
  static constexpr int64_t kMaxCapacity = Array::kMaxRoom;

  // A negative capacity counts as 16; a capacity above kMaxCapacity is clamped.
  static Ref<Stack> NewStackWithCapacity(int64_t capacity);

  void Push(Value v);
  // The top element, or NullValue when empty.
  Value Pop();
  Value Peek() const;
  bool IsEmpty() const noexcept { return elements_.empty(); }
  int64_t Size() const noexcept { return static_cast<int64_t>(elements_.size()); }
  int64_t Capacity() const noexcept { return capacity_; }
  void Clear() noexcept { elements_.clear(); }
  Ref<Array> ToArray() const;
  // NullValue, or an Error when n exceeds kMaxCapacity.
  Value Reserve(int64_t n);
  void PushAll(const Array& values);
  // The top min(count, size) elements in storage order (the former top last).
  Ref<Array> PopAll(int64_t count);

  // Bottom to top.
  const std::vector<Value>& Elements() const noexcept { return elements_; }
  void InspectTo(std::string& out) const;
  void VisitRefs(RefVisitor& visit) const override {
    for (const Value& v : elements_) visit(v);
  }
  void ClearRefs() override { std::vector<Value>().swap(elements_); }

 private:
  void reallocate(int64_t capacity);
  void shrinkAfterRemoval();

  std::vector<Value> elements_;  // storage room is always at least capacity_
  int64_t capacity_ = 0;
};

}  // namespace morvith::value::containers
