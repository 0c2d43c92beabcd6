// Sequential containers shared between threads: scripts must serialise their changes, but racing
// calls must still leave every container whole (no crash, no sanitizer report) and crossing calls
// on two containers must never wait on each other.
#include <string>
#include <thread>

#include "collections_test_support.h"
#include "value/concurrency.h"

namespace morvith::stdlib::collections::testing {
namespace {

class SharedContainersTest : public CollectionsTest {};

TEST_F(SharedContainersTest, ConcurrentChangesAndPrintingKeepContainersWhole) {
  value::BeginConcurrentUse();  // threads below share values
  Value stack = make("new_stack");
  Value set = make("new_set");
  Value list = make("new_linked_list");
  Value tree = make("new_binary_search_tree");
  // Printing it prints the other containers, which the threads change meanwhile.
  Value holder = make("new_stack");
  for (const Value& v : {stack, set, list, tree}) call(holder, "push", {v});
  constexpr int kRounds = 1500;

  auto worker = [&](int64_t base) {
    int failures = 0;
    for (int64_t i = 0; i < kRounds; ++i) {
      int64_t own = base + i;  // values no other thread touches
      call(stack, "push", {I(own)});
      call(list, "add_last", {I(own)});
      call(list, "add_first", {S(std::to_string(own))});
      failures += !call(set, "add", {I(own)}).asBoolean();
      call(tree, "insert", {I(own)});
      if (i % 16 == 0) {
        call(holder, "inspect");
        Value it = call(tree, "in_order_iterator");
        while (call(it, "has_next").asBoolean()) call(it, "next");
        call(list, "to_array");
      }
      // Every pop follows this thread's own push, so none finds its container empty.
      failures += call(stack, "pop").isNull();
      failures += call(list, "remove_first").isNull();
      failures += call(list, "remove_last").isNull();
      failures += !call(set, "remove", {I(own)}).asBoolean();
      failures += !call(tree, "remove", {I(own)}).asBoolean();
    }
    return failures;
  };
  int failures1 = 0;
  int failures2 = 0;
  std::thread t1([&] { failures1 = worker(0); });
  std::thread t2([&] { failures2 = worker(1'000'000); });
  t1.join();
  t2.join();

  EXPECT_EQ(failures1, 0);
  EXPECT_EQ(failures2, 0);
  EXPECT_EQ(holder.Inspect(), "Stack[Stack[], Set{}, LinkedList[], BinarySearchTree{}]");
}

TEST_F(SharedContainersTest, ConcurrentCrossingSetOperationsNeverDeadlock) {
  value::BeginConcurrentUse();  // threads below share values
  Value a = make("new_set");
  Value b = make("new_set");
  for (int64_t i = 0; i < 8; ++i) {
    call(a, "add", {I(i)});
    call(b, "add", {I(i + 4)});
  }
  constexpr int kRounds = 3000;
  auto worker = [&](Value self, Value other, int64_t base) {
    for (int64_t i = 0; i < kRounds; ++i) {
      call(self, "union", {other});
      call(self, "intersection", {other});
      call(self, "difference", {other});
      call(self, "is_subset", {other});
      call(self, "is_superset", {other});
      call(self, "union", {self});  // the same set: its lock once
      call(self, "add", {I(base + i)});
      call(self, "remove", {I(base + i)});
    }
  };
  std::thread t1(worker, a, b, 100);
  std::thread t2(worker, b, a, 10'000);
  t1.join();
  t2.join();

  // The results with both threads done are the single-threaded ones.
  std::vector<CallRow> rows = {
      {"union", {b}, "0 1 10 11 2 3 4 5 6 7 8 9 "},
      {"intersection", {b}, "4 5 6 7 "},
      {"difference", {b}, "0 1 2 3 "},
      {"union", {a}, "0 1 2 3 4 5 6 7 "},
  };
  for (const CallRow& r : rows)
    EXPECT_EQ(sorted(call(call(a, r.method, r.args), "to_array")), r.printed) << r.method;
}

}  // namespace
}  // namespace morvith::stdlib::collections::testing
