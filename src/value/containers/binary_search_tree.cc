// Binary search tree engine and tree iterator.
#include "value/containers/binary_search_tree.h"

#include <algorithm>
#include <cmath>

#include "value/containers/common.h"

namespace morvith::value::containers {

namespace {

using Node = BinarySearchTree::Node;

// String comparison may return any magnitude; this reduces it to -1, 0 or 1, so -7 gives 0 - 1 =
// -1.
int sign(int c) { return (c > 0) - (c < 0); }

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// An empty subtree counts as 0, which makes a leaf's height 1.
int heightOf(const Node* n) { return n ? n->height : 0; }
void updateHeight(Node* n) { n->height = 1 + std::max(heightOf(n->left), heightOf(n->right)); }
// Positive when the left side is taller, negative when the right side is.
int balanceOf(const Node* n) { return n ? heightOf(n->left) - heightOf(n->right) : 0; }

// Needs a left child. That child becomes the subtree's root, and the caller must store the
// returned pointer in the link that held y. y's height is refreshed first because x, now above it,
// derives its own from it.
Node* rightRotate(Node* y) {
  Node* x = y->left;
  y->left = x->right;
  x->right = y;
  updateHeight(y);
  updateHeight(x);
  return x;
}

Node* leftRotate(Node* x) {
  Node* y = x->right;
  x->right = y->left;
  y->left = x;
  updateHeight(x);
  updateHeight(y);
  return y;
}

// Expects both subtrees to be balanced already and their heights current. The taller child's own
// balance picks the rotation: leaning inward, it is rotated first; a level child (0), which a
// removal can leave, needs just the single rotation.
Node* rebalanceAfterRemoval(Node* node) {
  updateHeight(node);
  int b = balanceOf(node);
  if (b > 1) {
    if (balanceOf(node->left) < 0) node->left = leftRotate(node->left);
    return rightRotate(node);
  }
  if (b < -1) {
    if (balanceOf(node->right) > 0) node->right = rightRotate(node->right);
    return leftRotate(node);
  }
  return node;
}

// Unlinks the leftmost node of the subtree into *out and returns the rebalanced subtree.
Node* detachLeftmost(Node* node, Node** out) {
  if (!node->left) {
    *out = node;
    // The right subtree takes the detached node's place. The node's own right link stays stale, so
    // its owner may use the value and delete the node but must not follow its links.
    return node->right;
  }
  node->left = detachLeftmost(node->left, out);
  return rebalanceAfterRemoval(node);
}

// Children go first because their links are read from the node itself.
void freeTree(Node* n) {
  // Recursion depth is the tree's height, logarithmic under the balance rule.
  if (!n) return;
  freeTree(n->left);
  freeTree(n->right);
  delete n;
}

void inOrder(const Node* n, std::vector<Value>& out) {
  if (!n) return;
  inOrder(n->left, out);
  out.push_back(n->value);
  inOrder(n->right, out);
}

void preOrder(const Node* n, std::vector<Value>& out) {
  if (!n) return;
  out.push_back(n->value);
  preOrder(n->left, out);
  preOrder(n->right, out);
}

void postOrder(const Node* n, std::vector<Value>& out) {
  if (!n) return;
  postOrder(n->left, out);
  postOrder(n->right, out);
  out.push_back(n->value);
}

}  // namespace

// Integers, strings and floats are compared by value only with their own kind. Any other pair,
// including an integer with a float, is ordered by printed form. A result of 0 is what the tree
// treats as the same element.
int DefaultCompare(const Value& a, const Value& b) {
  if (a.isInteger() && b.isInteger()) return threeWay(a.asInteger(), b.asInteger());
  if (a.isString() && b.isString())
    return sign(a.as<String>()->view().compare(b.as<String>()->view()));
  if (a.isFloat() && b.isFloat()) {
    double x = a.asFloat(), y = b.asFloat();
    // NaN sorts after every other float, so it is one element of its own instead of matching
    // (and replacing) whichever float it meets first.
    bool xn = std::isnan(x), yn = std::isnan(y);
    // NaN against 1.0 gives 1 - 0 = 1, and two NaNs give 0.
    if (xn || yn) return static_cast<int>(xn) - static_cast<int>(yn);
    return threeWay(x, y);
  }
  return sign(a.Inspect().compare(b.Inspect()));
}

// Past the end this returns an error value and leaves index_ alone, so further calls keep
// returning the error.
Value TreeIterator::Next() {
  if (index_ >= values_.size()) return MakeError("no more elements in iterator");
  return values_[index_++];
}

void TreeIterator::InspectTo(std::string& out) const {
  TaskGuard guard(*this, TaskGuard::kShared);
  out += "[tree_iterator index=";
  out += std::to_string(index_);
  out += '/';
  out += std::to_string(values_.size());
  out += ']';
}

BinarySearchTree::~BinarySearchTree() { freeTree(root_); }

void BinarySearchTree::Clear() noexcept {
  freeTree(root_);
  // Without this reset the destructor would free the same nodes again.
  root_ = nullptr;
  size_ = 0;
}

void BinarySearchTree::Insert(const Value& v) { root_ = insertNode(root_, v); }

// Returns the subtree's possibly new root, which the caller has to store back. Heights and balance
// are repaired as the recursion unwinds.
Node* BinarySearchTree::insertNode(Node* node, const Value& v) {
  if (!node) {
    ++size_;
    return new Node{v};
  }
  int c = DefaultCompare(v, node->value);
  if (c < 0) {
    node->left = insertNode(node->left, v);
  } else if (c > 0) {
    node->right = insertNode(node->right, v);
  } else {
    // An equal element is replaced, not added: size and shape stay the same, so no rebalancing is
    // needed.
    node->value = v;
    return node;
  }
  updateHeight(node);
  int b = balanceOf(node);
  // Comparing v with the child's value tells which of the child's sides grew. Inserting 3, 2, 1
  // gives node 3 a balance of 2 with 1 below 2, so one right rotation puts 2 on top.
  if (b > 1 && DefaultCompare(v, node->left->value) < 0) return rightRotate(node);
  if (b < -1 && DefaultCompare(v, node->right->value) > 0) return leftRotate(node);
  // The inner side grew: after 3, 1, 2, node 1 is rotated left first, then 3 right, and 2 ends on
  // top.
  if (b > 1 && DefaultCompare(v, node->left->value) > 0) {
    node->left = leftRotate(node->left);
    return rightRotate(node);
  }
  if (b < -1 && DefaultCompare(v, node->right->value) < 0) {
    node->right = rightRotate(node->right);
    return leftRotate(node);
  }
  return node;
}

// removeNode reports no result of its own; a smaller size_ shows that a match was found.
bool BinarySearchTree::Remove(const Value& v) {
  int64_t before = size_;
  root_ = removeNode(root_, v);
  return size_ < before;
}

Node* BinarySearchTree::removeNode(Node* node, const Value& v) {
  if (!node) return nullptr;
  int c = DefaultCompare(v, node->value);
  if (c < 0) {
    node->left = removeNode(node->left, v);
  } else if (c > 0) {
    node->right = removeNode(node->right, v);
  } else if (!node->left || !node->right) {
    --size_;
    // With at most one child, that child (or null for a leaf) replaces the node. Its subtree is
    // unchanged, so only the ancestors need rebalancing.
    Node* child = node->left ? node->left : node->right;
    delete node;
    return child;
  } else {
    // The in-order successor's value moves up. Its node is detached by position, not searched
    // for again: the mixed-kind order is not transitive, so a second search could miss it.
    --size_;
    Node* successor = nullptr;
    // The right subtree is not empty here, and it comes back already rebalanced without its
    // leftmost node.
    node->right = detachLeftmost(node->right, &successor);
    node->value = std::move(successor->value);
    delete successor;
  }
  // Runs at each level on the way up, because a subtree that became shorter can unbalance its
  // parent in turn.
  return rebalanceAfterRemoval(node);
}

bool BinarySearchTree::Contains(const Value& v) const {
  const Node* n = root_;
  while (n) {
    int c = DefaultCompare(v, n->value);
    if (c == 0) return true;
    n = c < 0 ? n->left : n->right;
  }
  return false;
}

// An empty tree yields an error value; otherwise the smallest element is the end of the left
// links.
Value BinarySearchTree::Min() const {
  if (!root_) return MakeError("tree is empty");
  const Node* n = root_;
  while (n->left) n = n->left;
  return n->value;
}

Value BinarySearchTree::Max() const {
  if (!root_) return MakeError("tree is empty");
  const Node* n = root_;
  while (n->right) n = n->right;
  return n->value;
}

std::vector<Value> BinarySearchTree::InOrder() const {
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(size_));
  inOrder(root_, out);
  return out;
}

// For a root 2 with children 1 and 3 this lists 2, 1, 3, where PostOrder gives 1, 3, 2.
std::vector<Value> BinarySearchTree::PreOrder() const {
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(size_));
  preOrder(root_, out);
  return out;
}

std::vector<Value> BinarySearchTree::PostOrder() const {
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(size_));
  postOrder(root_, out);
  return out;
}

Ref<Array> BinarySearchTree::ToArray() const { return MakeRef<Array>(InOrder()); }
// The iterators walk a list built here, so later changes to the tree do not alter which elements
// they deliver.
Ref<TreeIterator> BinarySearchTree::InOrderIterator() const {
  return MakeRef<TreeIterator>(InOrder());
}
Ref<TreeIterator> BinarySearchTree::PreOrderIterator() const {
  return MakeRef<TreeIterator>(PreOrder());
}
Ref<TreeIterator> BinarySearchTree::PostOrderIterator() const {
  return MakeRef<TreeIterator>(PostOrder());
}

void BinarySearchTree::InspectTo(std::string& out) const {
  // Copied under the lock, printed after it is released (elements may be containers).
  std::vector<Value> items;
  {
    TaskGuard guard(*this, TaskGuard::kShared);
    items = InOrder();
  }
  InspectSequence(this, items, out, '{', '}');
}

}  // namespace morvith::value::containers
