// Set: membership by hash key, the algebra, bulk reports.
#include "collections_test_support.h"

namespace morvith::stdlib::collections::testing {
namespace {

// Exercises the script-level Set: single-element membership, operations on two sets, and bulk
// calls that report per element. Only hashable values can be stored; single-element calls answer
// false for others, while bulk calls record them as failures with a message. Sets promise no
// element order, so results with several elements are sorted before they are compared. Bulk counts
// are read from the result's engine object, and its printed form is checked separately.
class SetTest : public CollectionsTest {
 protected:
  Value setOf(std::vector<Value> elements) {
    Value s = make("new_set");
    // The result of add is ignored, so a duplicate or a non-hashable element in the input would be
    // left out without failing the test.
    for (const Value& v : elements) call(s, "add", {v});
    return s;
  }
};

TEST_F(SetTest, MembershipByHashKey) {
  Value s = make("new_set");
  // The rows share one set and depend on their order. Integer 1, string "1" and true are three
  // different keys, hence size 3. A false from add is ambiguous: it means either already present
  // or not hashable, as for 1.5 and the empty array. contains_all is true for an empty array and
  // false once any element cannot be hashed. A concurrent set is refused as the other operand.
  std::vector<CallRow> rows = {
      {"add", {I(1)}, "true"},
      {"add", {I(1)}, "false"},
      {"add", {S("1")}, "true"},
      {"add", {B(true)}, "true"},
      {"add", {F(1.5)}, "false"},
      {"add", {A({})}, "false"},
      {"size", {}, "3"},
      {"contains", {F(1.5)}, "false"},
      {"contains", {S("1")}, "true"},
      {"contains", {B(false)}, "false"},
      {"remove", {I(1)}, "true"},
      {"remove", {I(1)}, "false"},
      {"remove", {A({})}, "false"},
      {"contains_all", {A({})}, "true"},
      {"contains_all", {A({S("1"), B(true)})}, "true"},
      {"contains_all", {A({S("1"), A({I(2)})})}, "false"},
      {"contains_all", {make("new_array")}, "ERROR: contains_all requires an Array as argument"},
      {"add", {}, "ERROR: add(receiver, value) expected 2 arguments"},
      {"union", {A({})}, "ERROR: union requires another Set as argument"},
      {"intersection",
       {make("new_concurrent_set")},
       "ERROR: intersection requires another Set as argument"},
      {"is_subset", {I(1)}, "ERROR: is_subset requires another Set as argument"},
      {"clear", {}, "Set{}"},
      {"is_empty", {}, "true"},
      {"inspect", {}, "{}"},
      {"add", {I(5)}, "true"},
      {"inspect", {}, "{5}"},
  };
  for (const CallRow& r : rows)
    EXPECT_EQ(call(s, r.method, r.args).Inspect(), r.printed) << r.method;
  EXPECT_EQ(s.Inspect(), "Set{5}");
  EXPECT_EQ(callRaw("SET", "add", {make("new_concurrent_set"), I(1)}).Inspect(),
            "ERROR: invalid receiver for Set.add");
  EXPECT_EQ(make("new_set", {F(3)}).Inspect(), "ERROR: capacity must be an integer");
}

TEST_F(SetTest, AlgebraMakesNewSetsAndLeavesOperands) {
  Value a = setOf({I(1), I(2), I(3)});
  Value b = setOf({I(2), I(3), I(4), S("x")});
  struct Row {
    std::string_view method;
    Value left, right;
    std::string printed;  // sorted elements, or a truth value
  };
  Value empty = make("new_set");
  // Swapping a and b changes difference ("1 " against "4 x ") but not intersection. The empty set
  // is a subset of a, and a is a superset of it. Expected element lists end with a space because
  // sorted() appends one after each element.
  std::vector<Row> rows = {
      {"union", a, b, "1 2 3 4 x "},
      {"intersection", a, b, "2 3 "},
      {"intersection", b, a, "2 3 "},
      {"difference", a, b, "1 "},
      {"difference", b, a, "4 x "},
      {"union", a, a, "1 2 3 "},
      {"is_subset", empty, a, "true"},
      {"is_subset", a, b, "false"},
      {"is_subset", setOf({I(2), I(3)}), b, "true"},
      {"is_subset", a, setOf({I(1), I(2)}), "false"},
      {"is_superset", b, setOf({I(4)}), "true"},
      {"is_superset", a, empty, "true"},
      {"is_superset", empty, a, "false"},
  };
  for (const Row& r : rows) {
    Value result = call(r.left, r.method, {r.right});
    if (result.isBoolean()) {
      EXPECT_EQ(result.Inspect(), r.printed) << r.method;
    } else {
      // Stops on a wrong type, since to_array below needs a set to be called on.
      ASSERT_EQ(result.Type(), "SET") << r.method;
      EXPECT_FALSE(result.identical(r.left));
      EXPECT_EQ(sorted(call(result, "to_array")), r.printed) << r.method;
    }
  }
  // A union of a set with itself could be shortcut by returning the operand. Adding 9 to the
  // result shows that the storage is separate as well.
  Value u = call(a, "union", {a});
  call(u, "add", {I(9)});
  EXPECT_EQ(sorted(call(a, "to_array")), "1 2 3 ");
  EXPECT_EQ(sorted(call(b, "to_array")), "2 3 4 x ");
}

TEST_F(SetTest, BulkReportsPerElement) {
  Value s = make("new_set");
  // A repeated element counts as a success in add_all: the two 1s give SuccessCount 2 although the
  // set ends with size 1. The other two elements fail because they are not hashable.
  Value added = call(s, "add_all", {A({I(1), I(1), F(2.5), A({I(1)})})});
  ASSERT_EQ(added.Type(), "BULK_RESULT");
  // The reference points into the engine owned by added, so added must stay in scope while r is
  // used.
  const value::containers::BulkResult& r = *added.as<value::BulkResult>()->engine();
  EXPECT_EQ(r.SuccessCount, 2);
  EXPECT_EQ(r.FailureCount, 2);
  EXPECT_EQ(r.Errors, (std::vector<std::string>{"cannot add non-hashable type FLOAT64 to set",
                                                "cannot add non-hashable type ARRAY to set"}));
  EXPECT_EQ(Value(r.SuccessItems).Inspect(), "[1, 1]");
  EXPECT_EQ(Value(r.FailureItems).Inspect(), "[2.5, [1]]");
  EXPECT_EQ(call(s, "size").Inspect(), "1");
  // The printed errors are separated by a space, not by a comma as array elements are.
  EXPECT_EQ(added.Inspect(),
            "BulkResult{success: 2, failures: 2, errors: [cannot add non-hashable type FLOAT64 to "
            "set cannot add non-hashable type ARRAY to set]}");

  // Repeats count differently when removing: the first 1 is removed, the second is no longer found
  // and fails, and the array fails as non-hashable, giving 1 success and 2 failures.
  EXPECT_EQ(call(s, "remove_all", {A({I(1), I(1), A({})})}).Inspect(),
            "BulkResult{success: 1, failures: 2, errors: [element 1 not found in set cannot "
            "remove non-hashable type ARRAY from set]}");
  EXPECT_EQ(call(s, "is_empty").Inspect(), "true");
  EXPECT_EQ(call(s, "add_all", {A({})}).Inspect(),
            "BulkResult{success: 0, failures: 0, errors: []}");
  EXPECT_EQ(call(s, "remove_all", {A({})}).Inspect(),
            "BulkResult{success: 0, failures: 0, errors: []}");
  EXPECT_EQ(call(s, "remove_all", {s}).Inspect(),
            "ERROR: remove_all requires an Array as argument");
  // A wrapper without an engine still prints zero counts, but leaves out the errors part.
  EXPECT_EQ(Value(value::MakeRef<value::BulkResult>(nullptr)).Inspect(),
            "BulkResult{success: 0, failures: 0}");

  // A large batch into a small set: every element stored once, none lost by the pre-sizing.
  std::vector<Value> many;
  // i % 250 yields each value twice, so 500 additions succeed while the set, empty at this point,
  // ends with 250 elements.
  for (int i = 0; i < 500; ++i) many.push_back(I(i % 250));
  Value big = call(s, "add_all", {A(many)});
  EXPECT_EQ(big.as<value::BulkResult>()->engine()->SuccessCount, 500);
  EXPECT_EQ(call(s, "size").Inspect(), "250");
  EXPECT_EQ(call(s, "contains_all", {A(many)}).Inspect(), "true");
}

}  // namespace
}  // namespace morvith::stdlib::collections::testing
