// Linked list engine.
#include "value/containers/linked_list.h"

#include "value/containers/common.h"
#include "value/printed_form_match.h"

namespace morvith::value::containers {

// Owns a chain of heap nodes and funnels link changes through join, which also maintains head_ and
// tail_. Insertions build a detached node or chain and hand it to splice; single removals go
// through locate and unlink, and ranges are cut out with one join. size_ has to change together
// with the links, because locate uses it to choose a direction and the bounds checks rely on it.
// Failures come back as Error values, with the list untouched.
LinkedList::~LinkedList() { Clear(); }

void LinkedList::freeChain(Node* first) noexcept {
  // Iterative, so a long list never recurses when freed.
  for (Node* n = first; n;) {
    // The successor is read before the delete, as `n` is gone afterwards.
    Node* next = n->next;
    delete n;
    n = next;
  }
}

void LinkedList::Clear() noexcept {
  freeChain(head_);
  head_ = tail_ = nullptr;
  size_ = 0;
}

// A null `before` moves head_ and a null `after` moves tail_, so callers need no special case for
// the ends. With both null the list becomes empty, though size_ is left to the caller.
void LinkedList::join(Node* before, Node* after) noexcept {
  if (before) {
    before->next = after;
  } else {
    head_ = after;
  }
  if (after) {
    after->prev = before;
  } else {
    tail_ = before;
  }
}

// Takes `prev` and `next` as copies made before any relinking, so changing head_ or tail_ in the
// first join does not disturb the second. On an empty list both are null, and head_ and tail_ end
// up on `first` and `last`.
void LinkedList::splice(Node* prev, Node* next, Node* first, Node* last, int64_t count) noexcept {
  join(prev, first);
  join(last, next);
  size_ += count;
}

// Only detaches the node; its own pointers stay as they were and the caller must delete it.
void LinkedList::unlink(Node* n) noexcept {
  join(n->prev, n->next);
  --size_;
}

void LinkedList::AddFirst(Value v) {
  Node* n = new Node{std::move(v)};
  splice(nullptr, head_, n, n, 1);
}

void LinkedList::AddLast(Value v) {
  Node* n = new Node{std::move(v)};
  splice(tail_, nullptr, n, n, 1);
}

// With size 10, p = 3 is below 5 and takes three steps from the head, while p = 7 takes two steps
// back from the tail at 9.
LinkedList::Node* LinkedList::locate(int64_t p) const noexcept {
  if (p < size_ / 2) {
    Node* n = head_;
    for (int64_t i = 0; i < p; ++i) n = n->next;
    return n;
  }
  Node* n = tail_;
  for (int64_t i = size_ - 1; i > p; --i) n = n->prev;
  return n;
}

Value LinkedList::outOfBounds(int64_t index) const {
  return MakeError("index " + std::to_string(index) + " out of bounds for list of size " +
                   std::to_string(size_));
}

Value LinkedList::AddAt(int64_t index, Value v) {
  // An index equal to size_ is valid here and means append; locate could not serve it, as no node
  // has that position.
  if (index < 0 || index > size_) return outOfBounds(index);
  if (index == size_) {
    AddLast(std::move(v));
  } else {
    Node* at = locate(index);
    Node* n = new Node{std::move(v)};
    splice(at->prev, at, n, n, 1);
  }
  return NullValue;
}

Value LinkedList::RemoveFirst() {
  if (!head_) return MakeError("cannot remove from empty list");
  return RemoveAt(0);
}

Value LinkedList::RemoveLast() {
  if (!tail_) return MakeError("cannot remove from empty list");
  return RemoveAt(size_ - 1);
}

Value LinkedList::RemoveAt(int64_t index) {
  if (index < 0 || index >= size_) return outOfBounds(index);
  Node* n = locate(index);
  unlink(n);
  // The value is moved out first, because deleting the node destroys it.
  Value v = std::move(n->value);
  delete n;
  return v;
}

Value LinkedList::Get(int64_t index) const {
  if (index < 0 || index >= size_) return outOfBounds(index);
  return locate(index)->value;
}

int64_t LinkedList::IndexOf(const Value& v) const {
  InspectMatcher match(v);
  int64_t i = 0;
  for (const Node* n = head_; n; n = n->next, ++i)
    if (match(n->value)) return i;
  return -1;
}

std::vector<Value> LinkedList::Elements() const {
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(size_));
  for (const Node* n = head_; n; n = n->next) out.push_back(n->value);
  return out;
}

Ref<Array> LinkedList::ToArray() const { return MakeRef<Array>(Elements()); }

// The chain's outer links stay null for splice to fill in. `*last` is written even for no items,
// when it becomes null like the result.
LinkedList::Node* LinkedList::chain(std::span<const Value> items, Node** last) {
  Node* first = nullptr;
  Node* prev = nullptr;
  for (const Value& v : items) {
    Node* n = new Node{v};
    n->prev = prev;
    if (prev) {
      prev->next = n;
    } else {
      first = n;
    }
    prev = n;
  }
  *last = prev;
  return first;
}

void LinkedList::AddAllFirst(const Array& values) {
  Node* last;
  Node* first = chain(values.Elements(), &last);
  // An empty chain must not reach splice: join would see two null sides and clear tail_ of a list
  // that still has nodes.
  if (first) splice(nullptr, head_, first, last, values.Size());
}

void LinkedList::AddAllLast(const Array& values) {
  Node* last;
  Node* first = chain(values.Elements(), &last);
  if (first) splice(tail_, nullptr, first, last, values.Size());
}

Value LinkedList::AddAllAt(int64_t index, const Array& values) {
  if (values.IsEmpty()) return NullValue;
  if (index < 0 || index > size_) return outOfBounds(index);
  if (index == 0) {
    AddAllFirst(values);
  } else if (index == size_) {
    AddAllLast(values);
  } else {
    Node* at = head_;
    for (int64_t i = 0; i < index; ++i) at = at->next;
    Node* last;
    Node* first = chain(values.Elements(), &last);
    splice(at->prev, at, first, last, values.Size());
  }
  return NullValue;
}

Value LinkedList::RemoveRange(int64_t start, int64_t end) {
  // Rejecting end >= size_ also covers the empty list, and start == end is a valid range of one
  // element.
  if (start < 0 || start > end || end >= size_) {
    return MakeError("invalid range [" + std::to_string(start) + ", " + std::to_string(end) +
                     "] for list of size " + std::to_string(size_));
  }
  Node* first = head_;
  for (int64_t i = 0; i < start; ++i) first = first->next;
  int64_t count = end - start + 1;
  std::vector<Value> removed;
  removed.reserve(static_cast<size_t>(count));
  Node* last = first;
  for (int64_t i = 0;; ++i) {
    removed.push_back(std::move(last->value));
    // Breaking before the advance leaves `last` on the final removed node. For range 1..3, count
    // is 3 and `last` moves twice, from node 1 to node 3.
    if (i + 1 == count) break;
    last = last->next;
  }
  join(first->prev, last->next);
  size_ -= count;
  // Ends the detached chain at `last`; otherwise freeChain would run on into nodes the list still
  // owns.
  last->next = nullptr;
  freeChain(first);
  return Value(MakeRef<Array>(std::move(removed)));
}

void LinkedList::InspectTo(std::string& out) const {
  // Copied under the lock, printed after it is released (elements may be containers).
  std::vector<Value> items;
  {
    TaskGuard guard(*this, TaskGuard::kShared);
    items = Elements();
  }
  InspectSequence(this, items, out);
}

}  // namespace morvith::value::containers
