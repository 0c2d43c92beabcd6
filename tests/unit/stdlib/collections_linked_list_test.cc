// Linked list: ends, positions from the nearer end, splices and inclusive ranges.
#include "collections_test_support.h"

namespace morvith::stdlib::collections::testing {
namespace {

// Drives a script-level linked list through its method table and compares the printed results with
// expected text. Two tests run table rows: one keeps a single list, so each row starts from the
// state the rows before it left, and the other builds a new list per row. The remaining tests
// insert and remove around the middle of a ten-element list and build very long lists. Forward
// order is read through the list's own methods, while back links are read straight from the
// engine's nodes, since printing forwards would not reveal a broken one.
class LinkedListTest : public CollectionsTest {
 protected:
  Value listOf(std::vector<Value> elements) {
    Value l = make("new_linked_list");
    // Filling goes through add_all_last itself, so a fault in that method would also fail the
    // tests that only use this helper for setup.
    call(l, "add_all_last", {A(std::move(elements))});
    return l;
  }
  // Walks the links both ways, so a splice that forgot a back link shows.
  static std::string backwards(const Value& l) {
    std::string out;
    // Values are joined without separators, so a list printing as [a, e] gives "ea" here, and an
    // empty list gives an empty string.
    for (auto* n = l.as<value::LinkedList>()->engine()->tail(); n; n = n->prev)
      out += n->value.Inspect();
    return out;
  }
};

TEST_F(LinkedListTest, MethodsAndBounds) {
  Value l = make("new_linked_list");
  // Order matters, because the rows share one list. Insertion accepts an index equal to the size
  // (add_at 2 on two elements appends), while get and remove_at stop at size - 1. The string "2"
  // finds the integer 2 at position 2, so index_of does not separate the two types. An empty array
  // is accepted even at index 99, as there is nothing to insert, and a wrong index type is
  // reported before a wrong array argument.
  std::vector<CallRow> rows = {
      {"get", {I(0)}, "ERROR: index 0 out of bounds for list of size 0"},
      {"remove_first", {}, "ERROR: cannot remove from empty list"},
      {"remove_last", {}, "ERROR: cannot remove from empty list"},
      {"inspect", {}, "[]"},
      {"add_last", {I(2)}, "LinkedList[2]"},
      {"add_first", {I(1)}, "LinkedList[1, 2]"},
      {"add_at", {I(2), I(3)}, "LinkedList[1, 2, 3]"},
      {"add_at", {I(1), S("x")}, "LinkedList[1, x, 2, 3]"},
      {"add_at", {I(5), I(0)}, "ERROR: index 5 out of bounds for list of size 4"},
      {"add_at", {I(-1), I(0)}, "ERROR: index -1 out of bounds for list of size 4"},
      {"add_at", {S("0"), I(0)}, "ERROR: index must be an integer"},
      {"get", {I(3)}, "3"},
      {"get", {I(4)}, "ERROR: index 4 out of bounds for list of size 4"},
      {"index_of", {S("2")}, "2"},
      {"index_of", {I(7)}, "-1"},
      {"remove_at", {I(3)}, "3"},
      {"remove_at", {I(3)}, "ERROR: index 3 out of bounds for list of size 3"},
      {"remove_at", {I(1)}, "x"},
      {"remove_first", {}, "1"},
      {"remove_last", {}, "2"},
      {"is_empty", {}, "true"},
      {"add_all_at", {I(99), A({})}, "LinkedList[]"},
      {"add_all_at", {I(1), A({I(1)})}, "ERROR: index 1 out of bounds for list of size 0"},
      {"add_all_at", {I(0), make("new_array")}, "ERROR: add_all_at requires an Array as argument"},
      {"add_all_at", {S("0"), make("new_array")}, "ERROR: index must be an integer"},
      {"add_all_first", {I(1)}, "ERROR: add_all_first requires an Array as argument"},
      {"remove_range", {I(0), S("1")}, "ERROR: end must be an integer"},
      {"remove_range", {F(0), I(1)}, "ERROR: start must be an integer"},
      {"add_at", {I(0)}, "ERROR: add_at(receiver, index, value) expected 3 arguments"},
      {"remove_first", {I(0)}, "ERROR: remove_first(receiver) expected 1 argument"},
  };
  for (const CallRow& r : rows)
    EXPECT_EQ(call(l, r.method, r.args).Inspect(), r.printed) << r.method;
  // call() picks the table from the receiver's own type, so a mismatched receiver can only be
  // passed through callRaw.
  EXPECT_EQ(callRaw("LINKED_LIST", "get", {make("new_stack"), I(0)}).Inspect(),
            "ERROR: invalid receiver for LinkedList.get");
  EXPECT_EQ(make("new_linked_list", {I(1)}).Inspect(),
            "ERROR: new_linked_list() accepts no arguments");
}

TEST_F(LinkedListTest, SplicesAndRanges) {
  struct Row {
    std::vector<Value> start;
    std::string_view method;
    std::vector<Value> args;
    std::string_view result;
    std::string_view after;
  };
  // Both range ends are inclusive: [1, 3] of five elements removes b, c and d, and [0, 0] removes
  // one. The splices cover the front, the middle, the end and an empty list, where head and tail
  // must both be set. Rows expecting an error also expect the list to be unchanged.
  std::vector<Row> rows = {
      {{I(9)}, "add_all_first", {A({I(1), I(2), I(3)})}, "LinkedList[1, 2, 3, 9]", "[1, 2, 3, 9]"},
      {{I(9)}, "add_all_last", {A({I(1), I(2), I(3)})}, "LinkedList[9, 1, 2, 3]", "[9, 1, 2, 3]"},
      {{I(1), I(2), I(3)},
       "add_all_at",
       {I(1), A({I(7), I(8)})},
       "LinkedList[1, 7, 8, 2, 3]",
       "[1, 7, 8, 2, 3]"},
      {{I(1), I(2)}, "add_all_at", {I(0), A({I(7)})}, "LinkedList[7, 1, 2]", "[7, 1, 2]"},
      {{I(1), I(2)}, "add_all_at", {I(2), A({I(7)})}, "LinkedList[1, 2, 7]", "[1, 2, 7]"},
      {{}, "add_all_at", {I(0), A({I(7), I(8)})}, "LinkedList[7, 8]", "[7, 8]"},
      {{S("a"), S("b"), S("c"), S("d"), S("e")},
       "remove_range",
       {I(1), I(3)},
       "[b, c, d]",
       "[a, e]"},
      {{S("a"), S("b"), S("c"), S("d"), S("e")},
       "remove_range",
       {I(2), I(1)},
       "ERROR: invalid range [2, 1] for list of size 5",
       "[a, b, c, d, e]"},
      {{S("a"), S("b"), S("c"), S("d"), S("e")},
       "remove_range",
       {I(0), I(4)},
       "[a, b, c, d, e]",
       "[]"},
      {{S("a"), S("b"), S("c")}, "remove_range", {I(0), I(0)}, "[a]", "[b, c]"},
      {{S("a"), S("b"), S("c")}, "remove_range", {I(2), I(2)}, "[c]", "[a, b]"},
      {{S("a"), S("b"), S("c")},
       "remove_range",
       {I(1), I(3)},
       "ERROR: invalid range [1, 3] for list of size 3",
       "[a, b, c]"},
      {{S("a")},
       "remove_range",
       {I(-1), I(0)},
       "ERROR: invalid range [-1, 0] for list of size 1",
       "[a]"},
  };
  for (const Row& r : rows) {
    Value l = listOf(r.start);
    EXPECT_EQ(call(l, r.method, r.args).Inspect(), r.result) << r.method;
    EXPECT_EQ(call(l, "inspect").Inspect(), r.after) << r.method;
    std::string expectedBack;
    // Derives the backward text from the forward one: "[7, 1, 2]" read from the end without
    // punctuation is "217". This only works while each element prints as a single character, since
    // 10 would come out as "01".
    for (auto it = r.after.rbegin(); it != r.after.rend(); ++it)
      if (*it != '[' && *it != ']' && *it != ',' && *it != ' ') expectedBack += *it;
    EXPECT_EQ(backwards(l), expectedBack) << r.method;
    // Compares the reported size with the number of elements actually copied out, so a splice that
    // links nodes without adjusting the count fails here.
    EXPECT_EQ(call(l, "size").Inspect(),
              std::to_string(call(l, "to_array").as<value::Array>()->Size()));
  }
}

TEST_F(LinkedListTest, PositionsFromEitherEnd) {
  std::vector<Value> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(I(i));
  Value l = listOf(ten);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(call(l, "get", {I(i)}).Inspect(), std::to_string(i));
  // The list has ten elements at the first insert and eleven at the second. Because n goes in at
  // 4, ahead of m, it pushes m from position 5 to 6.
  call(l, "add_at", {I(5), S("m")});
  call(l, "add_at", {I(4), S("n")});
  EXPECT_EQ(call(l, "inspect").Inspect(), "[0, 1, 2, 3, n, 4, m, 5, 6, 7, 8, 9]");
  // Taking out the higher position first leaves n at 4. The other order would move m down to 5.
  EXPECT_EQ(call(l, "remove_at", {I(6)}).Inspect(), "m");
  EXPECT_EQ(call(l, "remove_at", {I(4)}).Inspect(), "n");
  EXPECT_EQ(backwards(l), "9876543210");
}

TEST_F(LinkedListTest, LongListFreesWithoutRecursion) {
  Value l = make("new_linked_list");
  // With this many nodes, a release that recursed from each node to the next would need one stack
  // frame per node and could exhaust the stack.
  std::vector<Value> many(200000, I(1));
  call(l, "add_all_last", {A(many)});
  EXPECT_EQ(call(l, "size").Inspect(), "200000");
  // Clearing releases the first long chain while the wrapper lives on; the refill below gives the
  // destructor a long chain of its own.
  call(l, "clear");
  call(l, "add_all_first", {A(many)});
}  // the wrapper and its list die here

}  // namespace
}  // namespace morvith::stdlib::collections::testing
