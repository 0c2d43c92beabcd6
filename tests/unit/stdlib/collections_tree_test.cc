// Binary search tree: ordering, AVL shapes after rotations, removal, iterators over snapshots.
#include <cmath>
#include <random>

#include "collections_test_support.h"

namespace morvith::stdlib::collections::testing {
namespace {

namespace engines = value::containers;
using Node = engines::BinarySearchTree::Node;

// Drives the tree through the same method table that scripts use, and looks at the engine's nodes
// where printed text cannot show enough. Trees grow by one insert call per value, so their shapes
// depend on insertion order. Method results are mostly compared as printed text, while engine and
// checkAvl give access to the root, the stored heights and the node count. The larger removal test
// also keeps a plain vector as a model of what the tree should hold.
class TreeTest : public CollectionsTest {
 protected:
  Value treeOf(std::vector<Value> values) {
    Value t = make("new_binary_search_tree");
    for (const Value& v : values) call(t, "insert", {v});
    return t;
  }
  // The reference points into the object held by t, so it must not outlive that value. A temporary
  // tree works only within the full expression that creates it.
  static const engines::BinarySearchTree& engine(const Value& t) {
    return *t.as<value::BinarySearchTree>()->engine();
  }
  // Drains an iterator through the table methods.
  std::string drain(const Value& it) {
    // Starts at the iterator's current position and uses it up, so a second drain without a reset
    // would give an empty array.
    std::vector<Value> out;
    while (call(it, "has_next").asBoolean()) out.push_back(call(it, "next"));
    return A(out).Inspect();
  }
};

// Checks heights, balance and, when `ordered`, the search order below n; returns the height.
int checkAvl(const Node* n, const Value* low, const Value* high, int64_t* count,
             bool ordered = true) {
  // An empty subtree has height 0, which makes a leaf 1 + max(0, 0) = 1.
  if (!n) return 0;
  // The count adds up across the whole recursion, so callers must set it to 0 before each walk.
  ++*count;
  // The bounds are strict and come from all ancestors, not just the parent. Under root 4 with left
  // child 2, the right child of 2 is checked against low 2 and high 4, so a 5 there fails although
  // it is larger than its parent.
  if (ordered && low) {
    EXPECT_LT(engines::DefaultCompare(*low, n->value), 0);
  }
  if (ordered && high) {
    EXPECT_LT(engines::DefaultCompare(n->value, *high), 0);
  }
  int l = checkAvl(n->left, low, &n->value, count, ordered);
  int r = checkAvl(n->right, &n->value, high, count, ordered);
  EXPECT_LE(std::abs(l - r), 1);
  // The stored height is compared with one worked out from the children, whose own heights were
  // checked in the calls above. A mismatch is recorded without stopping the walk, so the count
  // still covers the whole tree.
  EXPECT_EQ(n->height, 1 + std::max(l, r));
  return n->height;
}

TEST(TreeOrder, DefaultCompare) {
  struct Row {
    Value a, b;
    int expected;
  };
  double nan = std::nan("");
  // Results must be exactly -1, 0 or 1, not just have the right sign. The integer 10 sorts before
  // 9.5 because their texts are compared and '1' comes before '9'.
  std::vector<Row> rows = {
      {I(1), I(2), -1},           {I(-5), I(-5), 0},
      {S("ab"), S("b"), -1},      {S("ab"), S("a"), 1},
      {S(""), S(""), 0},          {F(1.5), F(0.5), 1},
      {I(10), F(9.5), -1},  // mixed kinds compare as text
      {B(false), B(true), -1},    {I(1), S("1"), 0},
      {F(nan), F(1e308), 1},  // NaN after every other float
      {F(-INFINITY), F(nan), -1}, {F(nan), F(nan), 0},
      {A({I(1)}), A({I(2)}), -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(engines::DefaultCompare(r.a, r.b), r.expected)
        << r.a.Inspect() << " " << r.b.Inspect();
}

TEST_F(TreeTest, RotationsGiveTheBalancedShapes) {
  struct Row {
    std::vector<int64_t> inserted;
    // An in-order walk would print 1, 2, 3 for any shape. Pre-order puts the parent first, so [2,
    // 1, 3] can only be root 2 with children 1 and 3.
    std::string_view preOrder;
    std::string_view postOrder;
  };
  // Inserting 3, 1, 2 puts 2 to the right of 1 and leaves 3 with subtree heights 2 and 0, so two
  // rotations are needed to lift 2 to the root.
  std::vector<Row> rows = {
      {{3, 1, 2}, "[2, 1, 3]", "[1, 3, 2]"},  // left-right
      {{1, 3, 2}, "[2, 1, 3]", "[1, 3, 2]"},  // right-left
      {{3, 2, 1}, "[2, 1, 3]", "[1, 3, 2]"},  // right rotation
      {{1, 2, 3}, "[2, 1, 3]", "[1, 3, 2]"},  // left rotation
      {{1, 2, 3, 4, 5, 6, 7}, "[4, 2, 1, 3, 6, 5, 7]", "[1, 3, 2, 5, 7, 6, 4]"},
      {{7, 6, 5, 4, 3, 2, 1}, "[4, 2, 1, 3, 6, 5, 7]", "[1, 3, 2, 5, 7, 6, 4]"},
  };
  for (const Row& r : rows) {
    std::vector<Value> values;
    for (int64_t v : r.inserted) values.push_back(I(v));
    Value t = treeOf(values);
    EXPECT_EQ(drain(call(t, "pre_order_iterator")), r.preOrder);
    EXPECT_EQ(drain(call(t, "post_order_iterator")), r.postOrder);
  }
}

TEST_F(TreeTest, MethodsAndErrors) {
  Value t = make("new_binary_search_tree");
  // The rows share one tree and run from top to bottom, so moving or adding one changes what later
  // rows must expect. The argument counts in the error texts include the receiver.
  std::vector<CallRow> rows = {
      {"min", {}, "ERROR: tree is empty"},
      {"max", {}, "ERROR: tree is empty"},
      {"inspect", {}, "{}"},
      {"insert", {I(5)}, "BinarySearchTree{5}"},
      {"insert", {I(5)}, "BinarySearchTree{5}"},
      {"insert", {I(1)}, "BinarySearchTree{1, 5}"},
      {"insert", {S("1")}, "BinarySearchTree{1, 5}"},  // replaces the integer 1
      {"size", {}, "2"},
      {"contains", {S("5")}, "true"},
      {"contains", {I(7)}, "false"},
      {"remove", {I(7)}, "false"},
      {"size", {}, "2"},
      {"insert", {I(10)}, "BinarySearchTree{1, 5, 10}"},
      {"min", {}, "1"},
      {"max", {}, "10"},
      {"to_array", {}, "[1, 5, 10]"},
      {"insert", {}, "ERROR: insert(receiver, value) expected 2 arguments"},
      {"min", {I(1)}, "ERROR: min(receiver) expected 1 argument"},
      {"clear", {}, "BinarySearchTree{}"},
      {"is_empty", {}, "true"},
  };
  for (const CallRow& r : rows)
    EXPECT_EQ(call(t, r.method, r.args).Inspect(), r.printed) << r.method;
  // Both values print as 1, so the type of the sole node is what shows that the later insert
  // replaced the earlier value.
  EXPECT_EQ(engine(treeOf({I(1), S("1")})).root()->value.Type(), "STRING");
  EXPECT_EQ(treeOf({I(10), F(9.5)}).Inspect(), "BinarySearchTree{10, 9.5}");
  EXPECT_EQ(treeOf({B(true), B(false)}).Inspect(), "BinarySearchTree{false, true}");
  EXPECT_EQ(callRaw("BINARY_SEARCH_TREE", "insert", {make("new_set"), I(1)}).Inspect(),
            "ERROR: invalid receiver for BinarySearchTree.insert");
  EXPECT_EQ(make("new_binary_search_tree", {I(1)}).Inspect(),
            "ERROR: new_binary_search_tree() accepts no arguments");
}

TEST_F(TreeTest, NaNIsOneElementAfterTheOtherFloats) {
  double nan = std::nan("");
  // The built-in < is false both ways for NaN, so a comparison built on it alone would take NaN as
  // equal to 2.5 and overwrite that node.
  Value t = treeOf({F(2.5), F(1.5), F(nan), F(-1)});
  EXPECT_EQ(call(t, "size").Inspect(), "4");  // NaN replaced nothing
  EXPECT_EQ(t.Inspect(), "BinarySearchTree{-1, 1.5, 2.5, NaN}");
  EXPECT_EQ(call(t, "contains", {F(2.5)}).Inspect(), "true");
  EXPECT_EQ(call(t, "contains", {F(nan)}).Inspect(), "true");
  call(t, "insert", {F(nan)});
  EXPECT_EQ(call(t, "size").Inspect(), "4");
  EXPECT_EQ(call(t, "max").Inspect(), "NaN");
  EXPECT_EQ(call(t, "remove", {F(nan)}).Inspect(), "true");
  EXPECT_EQ(t.Inspect(), "BinarySearchTree{-1, 1.5, 2.5}");
}

TEST_F(TreeTest, RemovalKeepsBalanceAndOrder) {
  Value t = treeOf({I(1), I(2), I(3)});
  EXPECT_EQ(call(t, "remove", {I(2)}).Inspect(), "true");  // the root, with two children
  EXPECT_EQ(call(t, "inspect").Inspect(), "{1, 3}");
  // The right-hand neighbour moves up into the removed root's place; a root of 1 would also be
  // balanced but is not what is expected here.
  EXPECT_EQ(engine(t).root()->value.Inspect(), "3");

  // The fixed seed repeats the same sequence of operations on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(7);
  Value big = make("new_binary_search_tree");
  std::vector<int64_t> present;
  for (int step = 0; step < 3000; ++step) {
    int64_t v = static_cast<int64_t>(rng() % 500);
    if (rng() % 3 == 0) {
      // The model must be asked before the erase below, since the answer is whether the value was
      // there beforehand.
      bool had = std::find(present.begin(), present.end(), v) != present.end();
      EXPECT_EQ(call(big, "remove", {I(v)}).asBoolean(), had);
      std::erase(present, v);
    } else {
      call(big, "insert", {I(v)});
      // Inserting an equal value replaces it in the tree, so the model must not gain a second copy
      // or the sizes would drift apart.
      if (std::find(present.begin(), present.end(), v) == present.end()) present.push_back(v);
    }
    if (step % 100 == 0) {
      int64_t count = 0;
      checkAvl(engine(big).root(), nullptr, nullptr, &count);
      // Nodes reached, the engine's own size and the model must agree; a subtree lost in a
      // rotation would lower only the first.
      EXPECT_EQ(count, engine(big).Size());
      EXPECT_EQ(count, static_cast<int64_t>(present.size()));
    }
  }
  // Ascending order takes away the smallest value each time, which drains the left side and forces
  // rebalancing towards it.
  std::sort(present.begin(), present.end());
  for (int64_t v : present) EXPECT_EQ(call(big, "remove", {I(v)}).Inspect(), "true");
  EXPECT_EQ(call(big, "inspect").Inspect(), "{}");
  EXPECT_EQ(engine(big).root(), nullptr);
}

TEST_F(TreeTest, MixedKindsStayBalancedAndRemovable) {
  // The text order of mixed kinds is not transitive; removal must still find and unlink every
  // value it reports and keep the shape balanced.
  std::vector<Value> values = {I(10), F(9.5),  S("9"),  I(100),    F(1e20), B(true), S("abc"),
                               I(-3), F(-0.5), S("10"), A({I(1)}), I(2),    F(2.25)};
  Value t = treeOf(values);
  int64_t count = 0;
  // Search order is not checked because it can contradict itself: 2 is below 10 as integers, the
  // integer 10 equals the string "10", and that string is below 2 as text.
  checkAvl(engine(t).root(), nullptr, nullptr, &count, false);
  EXPECT_EQ(count, engine(t).Size());
  for (const Value& v : values) {
    int64_t before = engine(t).Size();
    bool removed = call(t, "remove", {v}).asBoolean();
    // A value may be missed or may have been replaced by an equal one, so the test does not demand
    // true; the size must simply agree with the answer given.
    EXPECT_EQ(engine(t).Size(), before - (removed ? 1 : 0));
    count = 0;
    checkAvl(engine(t).root(), nullptr, nullptr, &count, false);
    EXPECT_EQ(count, engine(t).Size());
  }
}

TEST_F(TreeTest, IteratorsWalkASnapshot) {
  Value t = treeOf({I(1), I(2), I(3)});
  Value it = call(t, "in_order_iterator");
  ASSERT_EQ(it.Type(), "TREE_ITERATOR");
  EXPECT_EQ(call(it, "next").Inspect(), "1");
  EXPECT_EQ(call(it, "inspect").Inspect(), "[tree_iterator index=1/3]");
  EXPECT_EQ(it.Inspect(), "TreeIterator[tree_iterator index=1/3]");
  // The 4 is inserted after the iterator was made, so the walk must still end after 3 with a total
  // of 3.
  call(t, "insert", {I(4)});
  EXPECT_EQ(call(it, "next").Inspect(), "2");
  EXPECT_EQ(call(it, "next").Inspect(), "3");
  EXPECT_EQ(call(it, "has_next").Inspect(), "false");
  EXPECT_EQ(call(it, "next").Inspect(), "ERROR: no more elements in iterator");
  // The failed next call must leave the index at 3 rather than push it past the end.
  EXPECT_EQ(call(it, "inspect").Inspect(), "[tree_iterator index=3/3]");
  EXPECT_TRUE(call(it, "reset").identical(it));
  EXPECT_EQ(call(it, "next").Inspect(), "1");
  EXPECT_EQ(call(make("new_binary_search_tree"), "in_order_iterator", {}).Inspect(),
            "TreeIterator[tree_iterator index=0/0]");
  EXPECT_EQ(call(call(make("new_binary_search_tree"), "pre_order_iterator"), "has_next").Inspect(),
            "false");
  EXPECT_EQ(callRaw("TREE_ITERATOR", "next", {t}).Inspect(),
            "ERROR: invalid receiver for TreeIterator.next");
  EXPECT_EQ(call(it, "reset", {I(1)}).Inspect(), "ERROR: reset(receiver) expected 1 argument");
  // Built directly with a null argument, the iterator must still print, in a shorter form than one
  // obtained from a tree.
  EXPECT_EQ(Value(value::MakeRef<value::TreeIterator>(nullptr)).Inspect(), "TreeIterator[0/0]");
}

}  // namespace
}  // namespace morvith::stdlib::collections::testing
