// Binary search tree and tree iterator: constructor and method tables.
#include "stdlib/modules/collections/frame.h"
#include "stdlib/modules/collections/results.h"
#include "value/containers/wrappers.h"

namespace morvith::stdlib::collections {

namespace engines = value::containers;
using value::MakeRef;

namespace {

// Exposes the search tree and its iterator to scripts through two method tables. A tree comes from
// the constructor, while an iterator comes from one of the tree's three traversal methods, whose
// engine result wrap moves into a value::TreeIterator. All three orders share that wrapper type,
// so a single iterator table serves them. Calls that only change state return the receiver, and
// the others return the engine's answer.
Value wrap(value::Ref<engines::TreeIterator> it) {
  return Value(MakeRef<value::TreeIterator>(std::move(it)));
}

}  // namespace

void InstallTree(Builder& b) {
  using T = engines::BinarySearchTree;
  using I = engines::TreeIterator;
  b.Constructor("new_binary_search_tree",
                "Creates and returns a new empty self-balancing binary search tree (AVL tree)",
                [](Args args) -> Value {
                  Value err = NoArgs(args, "new_binary_search_tree");
                  // NoArgs signals success with a null Value; anything else is the error to hand
                  // back, and no tree is created.
                  if (!err.isNull()) return err;
                  return Value(MakeRef<value::BinarySearchTree>(T::NewBinarySearchTree()));
                });

  b.Methods<value::BinarySearchTree>("BINARY_SEARCH_TREE", "BinarySearchTree")
      .Method("insert", "receiver, value",
              [](const Value& self, T& t, Args args) -> Value {
                // insert returns the receiver for chaining and so does not tell whether the tree
                // changed; remove, by contrast, passes on the engine's bool.
                t.Insert(args[1]);
                return self;
              })
      .Method("remove", "receiver, value",
              [](const Value&, T& t, Args args) { return BooleanResult(t.Remove(args[1])); })
      .Method("contains", "receiver, value",
              [](const Value&, T& t, Args args) { return BooleanResult(t.Contains(args[1])); })
      .Method("min", "receiver", [](const Value&, T& t, Args) { return t.Min(); })
      .Method("max", "receiver", [](const Value&, T& t, Args) { return t.Max(); })
      .Method("in_order_iterator", "receiver",
              [](const Value&, T& t, Args) { return wrap(t.InOrderIterator()); })
      .Method("pre_order_iterator", "receiver",
              [](const Value&, T& t, Args) { return wrap(t.PreOrderIterator()); })
      .Method("post_order_iterator", "receiver",
              [](const Value&, T& t, Args) { return wrap(t.PostOrderIterator()); })
      .BasicMethods();

  // No constructor is registered for this type here: the three traversal methods above supply the
  // iterators.
  b.Methods<value::TreeIterator>("TREE_ITERATOR", "TreeIterator")
      .Method("has_next", "receiver",
              [](const Value&, I& it, Args) { return BooleanResult(it.HasNext()); })
      .Method("next", "receiver", [](const Value&, I& it, Args) { return it.Next(); })
      .Method("reset", "receiver",
              [](const Value& self, I& it, Args) -> Value {
                // The same iterator is rewound and returned, so other references to it see the
                // reset too.
                it.Reset();
                return self;
              })
      .MethodUnlocked("inspect", "receiver",
                      [](const Value&, I& it, Args) { return PrintedForm(it); });
}

}  // namespace morvith::stdlib::collections
