// The wrapper values scripts hold for the collections module's sequential and lock-guarded
// containers (the enhanced array and map wrappers live in value/collection.h).
#pragma once

#include "value/collection.h"
#include "value/containers/binary_search_tree.h"
#include "value/containers/bulk_result.h"
#include "value/containers/concurrent_engines.h"
#include "value/containers/linked_list.h"
#include "value/containers/queue.h"
#include "value/containers/set.h"
#include "value/containers/stack.h"

namespace morvith::value {

// Gives each container engine a distinct script-facing type: a kind tag, a type name and a printed
// form. The classes add no state of their own; each constructor hands its engine reference and
// kind to the Wrapper base, and InspectTo passes the type's texts to inspectAs. Most wrappers
// share their name with the engine they hold, so the engine is always written with its
// containers:: qualifier; without it the name would mean the wrapper.
class Stack final : public Wrapper<containers::Stack> {
 public:
  // Static, so the kind can be read from the type without an instance; the constructor passes the
  // same constant to the base, which keeps the two in step. No two wrappers here share a kind.
  static constexpr ObjectKind kKind = ObjectKind::kStack;
  // Takes the reference by value and moves it on to the base. Being explicit, it keeps an engine
  // reference from turning into a script value unnoticed.
  explicit Stack(Ref<containers::Stack> engine) noexcept : Wrapper(kKind, std::move(engine)) {}
  // The view refers to a string literal, so it stays valid after the wrapper is gone.
  std::string_view Type() const override { return "STACK"; }
  void InspectTo(std::string& out) const override { inspectAs(out, "Stack", "Stack[]"); }
};

class Queue final : public Wrapper<containers::Queue> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kQueue;
  explicit Queue(Ref<containers::Queue> engine) noexcept : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "QUEUE"; }
  void InspectTo(std::string& out) const override { inspectAs(out, "Queue", "Queue[]"); }
};

class Set final : public Wrapper<containers::Set> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kSet;
  explicit Set(Ref<containers::Set> engine) noexcept : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "SET"; }
  // Braces here match the '{' and '}' that the engine's own InspectTo passes to InspectSequence.
  void InspectTo(std::string& out) const override { inspectAs(out, "Set", "Set{}"); }
};

class LinkedList final : public Wrapper<containers::LinkedList> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kLinkedList;
  explicit LinkedList(Ref<containers::LinkedList> engine) noexcept
      : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "LINKED_LIST"; }
  void InspectTo(std::string& out) const override { inspectAs(out, "LinkedList", "LinkedList[]"); }
};

class BinarySearchTree final : public Wrapper<containers::BinarySearchTree> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kBinarySearchTree;
  explicit BinarySearchTree(Ref<containers::BinarySearchTree> engine) noexcept
      : Wrapper(kKind, std::move(engine)) {}
  // The type name and the printed name are separate literals in two spellings; changing one leaves
  // the other as it was.
  std::string_view Type() const override { return "BINARY_SEARCH_TREE"; }
  void InspectTo(std::string& out) const override {
    inspectAs(out, "BinarySearchTree", "BinarySearchTree{}");
  }
};

class TreeIterator final : public Wrapper<containers::TreeIterator> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kTreeIterator;
  // Receives the iterator engine alone; no tree wrapper is passed in or kept here.
  explicit TreeIterator(Ref<containers::TreeIterator> engine) noexcept
      : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "TREE_ITERATOR"; }
  void InspectTo(std::string& out) const override {
    inspectAs(out, "TreeIterator", "TreeIterator[0/0]");
  }
};

// The report of a set's add_all / remove_all; scripts read its five fields by name.
class BulkResult final : public Wrapper<containers::BulkResult> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kBulkResult;
  // The record comes ready-made: the set engine's AddAll and RemoveAll create one on every call,
  // even for an empty array.
  explicit BulkResult(Ref<containers::BulkResult> record) noexcept
      : Wrapper(kKind, std::move(record)) {}
  std::string_view Type() const override { return "BULK_RESULT"; }
  void InspectTo(std::string& out) const override {
    inspectAs(out, "BulkResult", "BulkResult{success: 0, failures: 0}");
  }
};

// The guarded engines print their own name, so these wrappers print the engine's form alone.
class ConcurrentStack final : public Wrapper<containers::ConcurrentStack> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kConcurrentStack;
  explicit ConcurrentStack(Ref<containers::ConcurrentStack> engine) noexcept
      : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "CONCURRENT_STACK"; }
  // The name argument is empty because a name given here would be printed a second time; the last
  // argument is a complete text and so carries the name itself.
  void InspectTo(std::string& out) const override { inspectAs(out, "", "ConcurrentStack[]"); }
};

class ConcurrentQueue final : public Wrapper<containers::ConcurrentQueue> {
 public:
  // A kind apart from kQueue: this class does not derive from Queue, so a test for one kind does
  // not match the other.
  static constexpr ObjectKind kKind = ObjectKind::kConcurrentQueue;
  explicit ConcurrentQueue(Ref<containers::ConcurrentQueue> engine) noexcept
      : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "CONCURRENT_QUEUE"; }
  void InspectTo(std::string& out) const override { inspectAs(out, "", "ConcurrentQueue[]"); }
};

class ConcurrentSet final : public Wrapper<containers::ConcurrentSet> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kConcurrentSet;
  explicit ConcurrentSet(Ref<containers::ConcurrentSet> engine) noexcept
      : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "CONCURRENT_SET"; }
  // Set and map use braces in this text, stack and queue square brackets.
  void InspectTo(std::string& out) const override { inspectAs(out, "", "ConcurrentSet{}"); }
};

class ConcurrentMap final : public Wrapper<containers::ConcurrentMap> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kConcurrentMap;
  explicit ConcurrentMap(Ref<containers::ConcurrentMap> engine) noexcept
      : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "CONCURRENT_MAP"; }
  void InspectTo(std::string& out) const override { inspectAs(out, "", "ConcurrentMap{}"); }
};

}  // namespace morvith::value
