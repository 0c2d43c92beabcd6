// The collections module as a whole: every constructor with its help line, every method table
// with its size, and printing of wrappers that contain themselves.
#include "collections_test_support.h"

namespace morvith::stdlib::collections::testing {
namespace {

// Checks the module's registration data against literal tables and then the printing of cyclic
// containers. Constructors are looked up by name in the module, while method tables are found by
// type name in the value layer, so the two loops cover separate registries. Adding or removing a
// constructor or a method means updating the matching row here, and for methods the grand total
// too.
class CollectionsModuleTest : public CollectionsTest {};

TEST_F(CollectionsModuleTest, ConstructorsAndTables) {
  struct Ctor {
    std::string_view name;
    std::string_view doc;
    std::string_view printed;  // of a fresh container
  };
  std::vector<Ctor> ctors = {
      {"new_array", "Creates and returns a new enhanced array with optional capacity",
       "EnhancedArray[]"},
      {"new_map", "Creates and returns a new enhanced map with optional capacity", "EnhancedMap{}"},
      {"new_stack", "Creates and returns a new empty stack with optional capacity", "Stack[]"},
      {"new_queue", "Creates and returns a new empty queue with optional capacity", "Queue[]"},
      {"new_set", "Creates and returns a new empty set with optional capacity", "Set{}"},
      {"new_linked_list", "Creates and returns a new empty doubly-linked list", "LinkedList[]"},
      {"new_binary_search_tree",
       "Creates and returns a new empty self-balancing binary search tree (AVL tree)",
       "BinarySearchTree{}"},
      {"new_concurrent_stack", "Creates and returns a new thread-safe stack with optional capacity",
       "ConcurrentStack[]"},
      {"new_concurrent_queue", "Creates and returns a new thread-safe queue with optional capacity",
       "ConcurrentQueue[]"},
      {"new_concurrent_set", "Creates and returns a new thread-safe set with optional capacity",
       "ConcurrentSet{}"},
      {"new_concurrent_map", "Creates and returns a new thread-safe map with optional capacity",
       "ConcurrentMap{}"},
  };
  // The equal count, together with the lookup of each distinct name below, shows that the module
  // exports these constructors and no others.
  EXPECT_EQ(module_->Functions().size(), ctors.size());
  for (const Ctor& c : ctors) {
    const value::BuiltinFunction* f = module_->Functions().Find(c.name);
    // Stops the test on a missing constructor, because the pointer is dereferenced right after.
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->Name(), c.name);
    EXPECT_EQ(f->Doc(), c.doc);
    EXPECT_EQ(f->Call({}).Inspect(), c.printed);
  }
  // A capacity must be an integer by type: the float 10 is refused although its value is whole.
  for (std::string_view capacityTaking :
       {"new_stack", "new_queue", "new_set", "new_concurrent_stack", "new_concurrent_queue",
        "new_concurrent_set", "new_concurrent_map"}) {
    EXPECT_EQ(make(capacityTaking, {F(10)}).Inspect(), "ERROR: capacity must be an integer");
    EXPECT_EQ(make(capacityTaking, {S("a"), S("b")}).Inspect(),
              "ERROR: " + std::string(capacityTaking) + "() accepts 0 or 1 arguments");
    // A negative capacity is not an error. Comparing types proves it, since an Error value would
    // have a different type from the fresh container.
    EXPECT_EQ(make(capacityTaking, {I(-5)}).Type(), make(capacityTaking).Type());
  }

  struct Table {
    std::string_view type;
    std::string_view display;
    size_t methods;
  };
  std::vector<Table> tables = {
      {"ENHANCED_ARRAY", "EnhancedArray", 16},
      {"ENHANCED_MAP", "EnhancedMap", 14},
      {"STACK", "Stack", 11},
      {"QUEUE", "Queue", 11},
      {"SET", "Set", 16},
      {"LINKED_LIST", "LinkedList", 17},
      {"BINARY_SEARCH_TREE", "BinarySearchTree", 13},
      {"TREE_ITERATOR", "TreeIterator", 4},
      {"CONCURRENT_STACK", "ConcurrentStack", 11},
      {"CONCURRENT_QUEUE", "ConcurrentQueue", 11},
      {"CONCURRENT_SET", "ConcurrentSet", 16},
      {"CONCURRENT_MAP", "ConcurrentMap", 17},
  };
  size_t total = 0;
  for (const Table& t : tables) {
    const value::MethodTableInfo* info = value::MethodsForType(t.type);
    ASSERT_NE(info, nullptr) << t.type;
    EXPECT_EQ(info->displayName, t.display);
    EXPECT_EQ(info->table->size(), t.methods) << t.type;
    // The entry's key carries the method name; the function object itself has an empty name and
    // doc, unlike the constructors above.
    for (const auto& [name, fn] : info->table->entries()) {
      EXPECT_EQ(fn->Name(), "");
      EXPECT_EQ(fn->Doc(), "");
      // No method takes zero arguments: the count check answers first, with an Error.
      Value r = fn->Call({});
      EXPECT_TRUE(r.isError()) << name;
    }
    total += t.methods;
  }
  // The loop has already matched each row with its real table, so this sum guards the rows
  // themselves: a count changed in one row must be changed here as well.
  EXPECT_EQ(total, 157u);
  // Bulk results can be printed but have no method table, and the lookup answers null for them.
  EXPECT_EQ(value::MethodsForType("BULK_RESULT"), nullptr);
}

TEST_F(CollectionsModuleTest, SelfContainingContainersPrintAMarker) {
  Value s = make("new_stack");
  call(s, "push", {I(1)});
  // The stack now holds a counted reference to itself. Without the clear below, that cycle would
  // keep it alive after the test ends.
  call(s, "push", {s});
  EXPECT_EQ(s.Inspect(), "Stack[1, Stack[...]]");
  call(s, "clear");
  Value l = make("new_linked_list");
  call(l, "add_last", {l});
  // The inspect method prints the outer list without its type name, but the nested occurrence is
  // printed as an element and so keeps the name beside the marker.
  EXPECT_EQ(call(l, "inspect").Inspect(), "[LinkedList[...]]");
  call(l, "clear");
  Value m = make("new_concurrent_map");
  call(m, "set", {S("me"), m});
  EXPECT_EQ(m.Inspect(), "ConcurrentMap{me: ConcurrentMap{...}}");
  // The search has to compare "x" with the map itself, and must come to an end although that value
  // contains the map again.
  EXPECT_EQ(call(m, "contains_value", {S("x")}).Inspect(), "false");
  call(m, "clear");
}

}  // namespace
}  // namespace morvith::stdlib::collections::testing
