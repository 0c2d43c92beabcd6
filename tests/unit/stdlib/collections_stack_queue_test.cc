// Stack and queue: method tables, capacity growth and shrinking, bulk forms.
#include "collections_test_support.h"

namespace morvith::stdlib::collections::testing {
namespace {

namespace engines = value::containers;

// Tests the script-level Stack and Queue in two ways: printed method results through the tables,
// and internal state through the engines. Capacity is not visible in the printed results, so two
// helpers read it from the engine behind each wrapper. Both containers grow by doubling from a
// minimum of 16 and halve at most once per removing call when less than a quarter full. The queue
// adds a ring whose front position moves, and the last test uses reference counts to show that
// removed values are released.
int64_t stackCapacity(const Value& s) { return s.as<value::Stack>()->engine()->Capacity(); }
int64_t queueCapacity(const Value& q) { return q.as<value::Queue>()->engine()->Capacity(); }

class StackQueueTest : public CollectionsTest {};

TEST_F(StackQueueTest, StackMethods) {
  Value s = make("new_stack");
  // push returns the receiver itself rather than a copy, which is what makes chained calls work on
  // one stack.
  EXPECT_TRUE(call(call(s, "push", {I(1)}), "push", {S("a")}).identical(s));
  EXPECT_EQ(s.Inspect(), "Stack[1, a]");
  // The rows run in order on the stack [1, a]. pop_all keeps bottom-to-top order, so taking two
  // from [1, 2, 3] gives [2, 3], not [3, 2]. A count above the size takes what is there, and zero
  // or a negative count takes nothing. pop and peek on an empty stack give None instead of an
  // error.
  std::vector<CallRow> rows = {
      {"inspect", {}, "[1, a]"},
      {"peek", {}, "a"},
      {"size", {}, "2"},
      {"is_empty", {}, "false"},
      {"to_array", {}, "[1, a]"},
      {"push", {}, "ERROR: push(receiver, value) expected 2 arguments"},
      {"pop", {I(1)}, "ERROR: pop(receiver) expected 1 argument"},
      {"reserve", {S("8")}, "ERROR: capacity must be an integer"},
      {"reserve",
       {I(int64_t{1} << 40)},
       "ERROR: capacity 1099511627776 exceeds the maximum of 16777216"},
      {"push_all", {make("new_array")}, "ERROR: push_all requires an Array as argument"},
      {"pop_all", {F(2)}, "ERROR: count must be an integer"},
      {"pop_all", {I(0)}, "[]"},
      {"pop_all", {I(-3)}, "[]"},
      {"pop", {}, "a"},
      {"pop", {}, "1"},
      {"pop", {}, "None"},
      {"peek", {}, "None"},
      {"push_all", {A({I(1), I(2), I(3)})}, "Stack[1, 2, 3]"},
      {"pop_all", {I(2)}, "[2, 3]"},
      {"pop_all", {I(10)}, "[1]"},
      {"inspect", {}, "[]"},
      {"clear", {}, "Stack[]"},
  };
  for (const CallRow& r : rows)
    EXPECT_EQ(call(s, r.method, r.args).Inspect(), r.printed) << r.method;
  // The receiver is checked after the count and before argument types.
  EXPECT_EQ(callRaw("STACK", "push", {make("new_queue"), I(1)}).Inspect(),
            "ERROR: invalid receiver for Stack.push");
  // Both arguments are wrong here, an integer receiver and a string count, and the receiver's
  // message must win.
  EXPECT_EQ(callRaw("STACK", "pop_all", {I(3), S("x")}).Inspect(),
            "ERROR: invalid receiver for Stack.pop_all");
  // A wrapper of the right type but without an engine is also an invalid receiver, though it can
  // still be printed as an empty stack.
  EXPECT_EQ(callRaw("STACK", "size", {Value(value::MakeRef<value::Stack>(nullptr))}).Inspect(),
            "ERROR: invalid receiver for Stack.size");
  EXPECT_EQ(Value(value::MakeRef<value::Stack>(nullptr)).Inspect(), "Stack[]");
}

TEST_F(StackQueueTest, StackCapacityGrowsByDoublingAndShrinksByHalving) {
  struct Row {
    int64_t capacity;  // constructor argument
    int64_t pushes;
    int64_t pops;
    int64_t expected;
  };
  // An explicit 0 allocates nothing until the first push, while a negative capacity gives 16. In
  // the row starting at 20, one pop leaves 4, below 20/4, and half of 20 would be 10, so the
  // minimum of 16 applies.
  std::vector<Row> rows = {
      {0, 0, 0, 0},          {0, 1, 0, 16},   {-5, 0, 0, 16},
      {16, 17, 0, 32},       {64, 16, 1, 32},  // 15 left, below 64/4: halves once
      {20, 5, 1, 16},                          // halving never goes below 16
      {1024, 1, 1, 1024},                      // removing the last element never shrinks
      {1024, 1000, 0, 1024},
  };
  for (const Row& r : rows) {
    Value s = make("new_stack", {I(r.capacity)});
    for (int64_t i = 0; i < r.pushes; ++i) call(s, "push", {I(i)});
    for (int64_t i = 0; i < r.pops; ++i) call(s, "pop");
    EXPECT_EQ(stackCapacity(s), r.expected) << r.capacity << " " << r.pushes << " " << r.pops;
  }
  Value s = make("new_stack", {I(1024)});
  std::vector<Value> many;
  for (int i = 0; i < 1000; ++i) many.push_back(I(i));
  call(s, "push_all", {A(many)});
  // One element remains of 1024, which would justify many halvings, but the whole call performs a
  // single one.
  EXPECT_EQ(call(s, "pop_all", {I(999)}).as<value::Array>()->Size(), 999);
  EXPECT_EQ(stackCapacity(s), 512);  // one halving per call

  Value empty = make("new_stack", {I(0)});
  std::vector<Value> forty(40, I(1));
  call(empty, "push_all", {A(forty)});
  // Forty elements pushed at once onto zero capacity still follow the doubling steps 16, 32, 64
  // instead of allocating exactly 40.
  EXPECT_EQ(stackCapacity(empty), 64);
  call(empty, "reserve", {I(10)});
  EXPECT_EQ(stackCapacity(empty), 64);
  call(empty, "clear");
  EXPECT_EQ(stackCapacity(empty), 64);
  // reserve takes the requested number as it is, so 100 is not rounded up to 128. The smaller
  // request above changed nothing, because reserve does not shrink.
  call(empty, "reserve", {I(100)});
  EXPECT_EQ(stackCapacity(empty), 100);
}

TEST_F(StackQueueTest, QueueMethods) {
  Value q = make("new_queue");
  EXPECT_TRUE(call(q, "enqueue", {S("a")}).identical(q));
  call(q, "enqueue_all", {A({S("b"), S("c"), S("d")})});
  EXPECT_EQ(q.Inspect(), "Queue[a, b, c, d]");
  // Bulk removal returns the front elements in arrival order: three taken from [a, b, c, d] give
  // [a, b, c] and leave d. Like the stack, an empty queue answers None.
  std::vector<CallRow> rows = {
      {"peek", {}, "a"},
      {"dequeue_all", {I(3)}, "[a, b, c]"},
      {"size", {}, "1"},
      {"inspect", {}, "[d]"},
      {"enqueue_all", {A({})}, "Queue[d]"},
      {"enqueue_all", {S("x")}, "ERROR: enqueue_all requires an Array as argument"},
      {"dequeue_all", {S("1")}, "ERROR: count must be an integer"},
      {"dequeue_all", {I(0)}, "[]"},
      {"enqueue", {I(1), I(2)}, "ERROR: enqueue(receiver, value) expected 2 arguments"},
      {"dequeue", {}, "d"},
      {"dequeue", {}, "None"},
      {"peek", {}, "None"},
      {"is_empty", {}, "true"},
      {"inspect", {}, "[]"},
      {"to_array", {}, "[]"},
  };
  for (const CallRow& r : rows)
    EXPECT_EQ(call(q, r.method, r.args).Inspect(), r.printed) << r.method;
  EXPECT_EQ(callRaw("QUEUE", "dequeue_all", {make("new_stack"), I(1)}).Inspect(),
            "ERROR: invalid receiver for Queue.dequeue_all");
  EXPECT_EQ(make("new_queue", {I(1), I(2)}).Inspect(),
            "ERROR: new_queue() accepts 0 or 1 arguments");
  EXPECT_EQ(make("new_stack", {S("10")}).Inspect(), "ERROR: capacity must be an integer");
}

TEST_F(StackQueueTest, QueueRingWrapsAndRelaysFrontFirst) {
  Value q = make("new_queue");
  // Refers to the engine owned by q, so Head() reads the current position after each of the calls
  // below.
  const engines::Queue& e = *q.as<value::Queue>()->engine();
  for (int i = 0; i < 16; ++i) call(q, "enqueue", {I(i)});
  call(q, "dequeue");
  call(q, "enqueue", {I(16)});  // takes slot 0, the ring has wrapped
  EXPECT_EQ(e.Head(), 1);
  EXPECT_EQ(queueCapacity(q), 16);
  // Slot 0 now holds 16, but the copy starts at the front, so storage order must not show in the
  // result.
  EXPECT_EQ(call(q, "to_array").Inspect(),
            "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]");
  call(q, "enqueue", {I(17)});  // full: doubles and moves the front to slot 0
  EXPECT_EQ(queueCapacity(q), 32);
  EXPECT_EQ(e.Head(), 0);
  EXPECT_EQ(call(q, "dequeue").Inspect(), "1");
  // Down to 7 of 32 (below a quarter): halves once.
  EXPECT_EQ(call(q, "dequeue_all", {I(9)}).Inspect(), "[2, 3, 4, 5, 6, 7, 8, 9, 10]");
  EXPECT_EQ(queueCapacity(q), 16);
  // The shrink also has to move the elements in queue order, or the seven that are left would come
  // out rearranged.
  EXPECT_EQ(call(q, "inspect").Inspect(), "[11, 12, 13, 14, 15, 16, 17]");

  struct Row {
    int64_t capacity;
    int64_t enqueued;
    int64_t expected;
  };
  std::vector<Row> rows = {{0, 0, 0}, {0, 1, 16}, {-5, 0, 16}, {16, 17, 32}};
  for (const Row& r : rows) {
    Value fresh = make("new_queue", {I(r.capacity)});
    for (int64_t i = 0; i < r.enqueued; ++i) call(fresh, "enqueue", {I(i)});
    EXPECT_EQ(queueCapacity(fresh), r.expected) << r.capacity << " " << r.enqueued;
  }
  Value bulk = make("new_queue", {I(0)});
  call(bulk, "enqueue_all", {A(std::vector<Value>(40, I(1)))});
  EXPECT_EQ(queueCapacity(bulk), 64);
  call(bulk, "clear");
  EXPECT_EQ(queueCapacity(bulk), 64);
  // A negative reserve is accepted without an error, returns the queue and leaves the capacity
  // alone.
  EXPECT_EQ(call(bulk, "reserve", {I(-1)}).Inspect(), "Queue[]");
  EXPECT_EQ(queueCapacity(bulk), 64);
}

TEST_F(StackQueueTest, RemovedValuesAreNotKeptAlive) {
  Value q = make("new_queue");
  Value item = A({I(1)});
  call(q, "enqueue", {item});
  // Taken while the queue holds its reference, so held - 1 is the count once the queue has let go.
  // A slot that kept its old value after dequeue would leave the count at held.
  uint32_t held = item.asObject()->refCount();
  call(q, "dequeue");
  EXPECT_EQ(item.asObject()->refCount(), held - 1);
  // Enqueued a second time because clear releases elements by a different call than dequeue and
  // must drop the reference as well.
  call(q, "enqueue", {item});
  call(q, "clear");
  EXPECT_EQ(item.asObject()->refCount(), held - 1);
}

}  // namespace
}  // namespace morvith::stdlib::collections::testing
