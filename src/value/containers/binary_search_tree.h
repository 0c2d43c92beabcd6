// Binary search tree engine: an AVL-balanced tree of values ordered by DefaultCompare, holding no
// two values that compare equal, and the iterator over a snapshot of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/containers/task_lock.h"
#include "value/value.h"

namespace morvith::value::containers {

// -1, 0 or 1. Integers, strings and floats compare by value within their own kind (a NaN after
// every other float, equal only to NaN); any other pair by printed form, byte by byte. The mixed
// rule is not transitive (10 < 9.5 as text), which callers accept.
int DefaultCompare(const Value& a, const Value& b);

class TreeIterator final : public Traced<RefCounted>, public TaskLocked {
 public:
  explicit TreeIterator(std::vector<Value> values) : values_(std::move(values)) { Track(); }
  void VisitRefs(RefVisitor& visit) const override {
    for (const Value& v : values_) visit(v);
  }
  void ClearRefs() override { std::vector<Value>().swap(values_); }

  bool HasNext() const noexcept { return index_ < values_.size(); }
  // The next value, or the Error "no more elements in iterator" (position unchanged).
  Value Next();
  void Reset() noexcept { index_ = 0; }
  int64_t Index() const noexcept { return static_cast<int64_t>(index_); }
  const std::vector<Value>& Values() const noexcept { return values_; }
  // "[tree_iterator index=%d/%d]"
  void InspectTo(std::string& out) const;

 private:
  std::vector<Value> values_;
  size_t index_ = 0;
};

class BinarySearchTree final : public Traced<RefCounted>, public TaskLocked {
 public:
  struct Node {
    Value value;
    Node* left = nullptr;
    Node* right = nullptr;
    int height = 1;
  };

  BinarySearchTree() noexcept { Track(); }
  ~BinarySearchTree() override;
  static Ref<BinarySearchTree> NewBinarySearchTree() { return MakeRef<BinarySearchTree>(); }

  // A value comparing equal to a stored one replaces it (size and shape unchanged).
  void Insert(const Value& v);
  // True when a value was removed.
  bool Remove(const Value& v);
  bool Contains(const Value& v) const;
  // The smallest / largest value, or the Error "tree is empty".
  Value Min() const;
  Value Max() const;
  bool IsEmpty() const noexcept { return size_ == 0; }
  int64_t Size() const noexcept { return size_; }
  void Clear() noexcept;
  Ref<Array> ToArray() const;
  Ref<TreeIterator> InOrderIterator() const;
  Ref<TreeIterator> PreOrderIterator() const;
  Ref<TreeIterator> PostOrderIterator() const;

  std::vector<Value> InOrder() const;
  std::vector<Value> PreOrder() const;
  std::vector<Value> PostOrder() const;
  const Node* root() const noexcept { return root_; }
  // "{" + in-order printed forms joined by ", " + "}"
  void InspectTo(std::string& out) const;
  void VisitRefs(RefVisitor& visit) const override { visitTree(root_, visit); }
  void ClearRefs() override { Clear(); }

 private:
  static void visitTree(const Node* node, RefVisitor& visit) {
    for (; node; node = node->right) {
      visit(node->value);
      visitTree(node->left, visit);
    }
  }
  Node* insertNode(Node* node, const Value& v);
  Node* removeNode(Node* node, const Value& v);

  Node* root_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace morvith::value::containers
