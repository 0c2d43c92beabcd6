// Linked list engine: a doubly linked sequence with constant-time ends, positional access from
// the nearer end, bulk insertion as one splice and inclusive range removal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/containers/task_lock.h"
#include "value/value.h"

namespace morvith::value::containers {

class LinkedList final : public Traced<RefCounted>, public TaskLocked {
 public:
  struct Node {
    Value value;
    Node* next = nullptr;
    Node* prev = nullptr;
  };

  LinkedList() noexcept { Track(); }
  ~LinkedList() override;
  static Ref<LinkedList> NewLinkedList() { return MakeRef<LinkedList>(); }

  void AddFirst(Value v);
  void AddLast(Value v);
  // NullValue, or an Error with the bounds message (list unchanged).
  Value AddAt(int64_t index, Value v);
  // The removed element, or the Error "cannot remove from empty list".
  Value RemoveFirst();
  Value RemoveLast();
  // The removed element, or a bounds Error.
  Value RemoveAt(int64_t index);
  Value Get(int64_t index) const;
  // First position whose element prints like `v`, or -1.
  int64_t IndexOf(const Value& v) const;
  bool IsEmpty() const noexcept { return size_ == 0; }
  int64_t Size() const noexcept { return size_; }
  void Clear() noexcept;
  Ref<Array> ToArray() const;
  void AddAllFirst(const Array& values);
  void AddAllLast(const Array& values);
  // NullValue, or a bounds Error. An empty array never fails.
  Value AddAllAt(int64_t index, const Array& values);
  // The removed elements start..end (inclusive), or a range Error.
  Value RemoveRange(int64_t start, int64_t end);

  const Node* head() const noexcept { return head_; }
  const Node* tail() const noexcept { return tail_; }
  std::vector<Value> Elements() const;
  void InspectTo(std::string& out) const;
  void VisitRefs(RefVisitor& visit) const override {
    for (const Node* n = head_; n; n = n->next) visit(n->value);
  }
  void ClearRefs() override { Clear(); }

 private:
  // The node at 0 <= p < size, walking from the nearer end.
  Node* locate(int64_t p) const noexcept;
  Value outOfBounds(int64_t index) const;
  void unlink(Node* n) noexcept;
  // Makes `after` follow `before`; a null side stands for the list's end.
  void join(Node* before, Node* after) noexcept;
  static void freeChain(Node* first) noexcept;
  // Links the chain first..last (first->prev, last->next unset) between prev and next.
  void splice(Node* prev, Node* next, Node* first, Node* last, int64_t count) noexcept;
  // A fresh chain of the array's elements; nullptr when empty.
  static Node* chain(std::span<const Value> items, Node** last);

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace morvith::value::containers
