// Lock-guarded stack, queue, set and map: tables, batches, two-container lock order, printing.
#include <atomic>
#include <future>
#include <thread>

#include "collections_test_support.h"

namespace morvith::stdlib::collections::testing {
namespace {

namespace engines = value::containers;

class ConcurrentContainersTest : public CollectionsTest {};

TEST_F(ConcurrentContainersTest, StackAndQueueTables) {
  Value s = make("new_concurrent_stack");
  EXPECT_TRUE(call(call(s, "push", {I(1)}), "push", {I(2)}).identical(s));
  // The rows run in order on one stack, starting from [1, 2], so each expected text depends on the
  // rows before it. After the second push_batch the stack is [1, None, 2]; asking for five values
  // empties it but answers only [2, 1]. Counts of zero or less answer an empty array, and error
  // rows change nothing.
  std::vector<CallRow> stackRows = {
      {"inspect", {}, "ConcurrentStack[1, 2]"},
      {"peek", {}, "2"},
      {"pop", {}, "2"},
      {"push_batch", {A({I(2), I(3)})}, "ConcurrentStack[1, 2, 3]"},
      {"pop_batch", {I(2)}, "[3, 2]"},  // top first, unlike pop_all
      {"push_batch", {A({value::NullValue, I(2)})}, "ConcurrentStack[1, None, 2]"},
      {"pop_batch", {I(5)}, "[2, 1]"},  // the stored null leaves without showing
      {"size", {}, "0"},
      {"pop", {}, "None"},
      {"peek", {}, "None"},
      {"pop_batch", {I(0)}, "[]"},
      {"pop_batch", {I(-3)}, "[]"},
      {"push_batch", {A({})}, "ConcurrentStack[]"},
      {"push_batch", {make("new_array")}, "ERROR: push_batch requires an Array as argument"},
      {"pop_batch", {S("1")}, "ERROR: count must be an integer"},
      {"reserve", {S("8")}, "ERROR: capacity must be an integer"},
      {"reserve", {I(-1)}, "ConcurrentStack[]"},
      {"push", {}, "ERROR: push(receiver, value) expected 2 arguments"},
      {"to_array", {}, "[]"},
      {"is_empty", {}, "true"},
      {"push_batch", {A({I(1), I(2), I(3)})}, "ConcurrentStack[1, 2, 3]"},
      {"pop", {}, "3"},
      {"to_array", {}, "[1, 2]"},
      {"clear", {}, "ConcurrentStack[]"},
  };
  for (const CallRow& r : stackRows)
    EXPECT_EQ(call(s, r.method, r.args).Inspect(), r.printed) << r.method;
  // callRaw picks the method by type name, so a plain stack can be passed to a method that belongs
  // to the concurrent one.
  EXPECT_EQ(callRaw("CONCURRENT_STACK", "push", {make("new_stack"), I(1)}).Inspect(),
            "ERROR: invalid receiver for ConcurrentStack.push");
  // A stack object without an engine must still print, and prints as empty.
  EXPECT_EQ(Value(value::MakeRef<value::ConcurrentStack>(nullptr)).Inspect(), "ConcurrentStack[]");

  // The capacity of 4 is what makes the ring wrap: four values fill it, removing x and y frees the
  // front, and c and d then go into those freed slots. Printing and reserve must both keep the
  // order a, b, c, d.
  Value q = make("new_concurrent_queue", {I(4)});
  std::vector<CallRow> queueRows = {
      {"enqueue_batch", {A({S("x"), S("y"), S("a"), S("b")})}, "ConcurrentQueue[x, y, a, b]"},
      {"dequeue_batch", {I(2)}, "[x, y]"},
      {"enqueue_batch", {A({S("c"), S("d")})}, "ConcurrentQueue[a, b, c, d]"},  // wrapped ring
      {"reserve", {I(100)}, "ConcurrentQueue[a, b, c, d]"},
      {"inspect", {}, "ConcurrentQueue[a, b, c, d]"},
      {"dequeue", {}, "a"},
      {"peek", {}, "b"},
      {"dequeue_batch", {I(2)}, "[b, c]"},
      {"dequeue_batch", {F(1)}, "ERROR: count must be an integer"},
      {"enqueue_batch", {I(1)}, "ERROR: enqueue_batch requires an Array as argument"},
      {"dequeue", {I(1)}, "ERROR: dequeue(receiver) expected 1 argument"},
      {"size", {}, "1"},
      {"clear", {}, "ConcurrentQueue[]"},
      {"dequeue", {}, "None"},
  };
  for (const CallRow& r : queueRows)
    EXPECT_EQ(call(q, r.method, r.args).Inspect(), r.printed) << r.method;
  // Each single removal of a batch may shrink the ring: 4 slots of 100 used, then fewer.
  EXPECT_EQ(q.as<value::ConcurrentQueue>()->engine()->Read(
                [](const engines::Queue& e) { return e.Capacity(); }),
            16);
  EXPECT_EQ(make("new_concurrent_queue", {I(1), I(2)}).Inspect(),
            "ERROR: new_concurrent_queue() accepts 0 or 1 arguments");
}

TEST_F(ConcurrentContainersTest, SetTable) {
  Value s = make("new_concurrent_set");
  // These rows also share one container. add answers whether the value was new, and an unhashable
  // 1.5 answers false, not an error. add_batch counts the values really added: with 1 already
  // present, [1, 2, 2, []] adds only one 2 and answers 1. contains_batch keeps one answer per
  // input position.
  std::vector<CallRow> rows = {
      {"add", {I(1)}, "true"},
      {"add", {I(1)}, "false"},
      {"add", {F(1.5)}, "false"},
      {"inspect", {}, "ConcurrentSet{1}"},
      {"add_batch", {A({I(1), I(2), I(2), A({})})}, "1"},
      {"add_batch", {A({})}, "0"},
      {"remove_batch", {A({I(1), I(3)})}, "1"},
      {"contains_batch", {A({I(2), A({I(2)}), S("x")})}, "[true, false, false]"},
      {"contains_batch", {A({})}, "[]"},
      {"contains", {I(2)}, "true"},
      {"remove", {I(2)}, "true"},
      {"union", {make("new_set")}, "ERROR: union requires another ConcurrentSet as argument"},
      {"is_superset", {A({})}, "ERROR: is_superset requires another ConcurrentSet as argument"},
      {"union", {}, "ERROR: union(receiver, other_set) expected 2 arguments"},
      {"add_batch", {S("x")}, "ERROR: add_batch requires an Array as argument"},
      {"contains_batch",
       {make("new_array")},
       "ERROR: contains_batch requires an Array as argument"},
      {"is_empty", {}, "true"},
      {"add", {I(5)}, "true"},
      {"clear", {}, "ConcurrentSet{}"},
      {"size", {}, "0"},
  };
  for (const CallRow& r : rows)
    EXPECT_EQ(call(s, r.method, r.args).Inspect(), r.printed) << r.method;

  // The sets overlap in 2 and 3, so union, intersection and difference each give a different
  // result. Results go through sorted, so the checks do not depend on the order in which a set
  // lists its values.
  Value a = make("new_concurrent_set");
  Value b = make("new_concurrent_set");
  call(a, "add_batch", {A({I(1), I(2), I(3)})});
  call(b, "add_batch", {A({I(2), I(3), I(4)})});
  EXPECT_EQ(sorted(call(call(a, "union", {b}), "to_array")), "1 2 3 4 ");
  EXPECT_EQ(sorted(call(call(a, "intersection", {b}), "to_array")), "2 3 ");
  EXPECT_EQ(sorted(call(call(a, "difference", {b}), "to_array")), "1 ");
  EXPECT_EQ(sorted(call(call(a, "union", {a}), "to_array")), "1 2 3 ");
  Value u = call(a, "union", {b});
  EXPECT_EQ(u.Type(), "CONCURRENT_SET");
  // Adding to the union must not reach its operands, so a and b both stay at three values.
  call(u, "add", {I(9)});
  EXPECT_EQ(call(a, "size").Inspect(), "3");
  EXPECT_EQ(call(b, "size").Inspect(), "3");
  Value empty = make("new_concurrent_set");
  EXPECT_EQ(call(empty, "is_subset", {a}).Inspect(), "true");
  EXPECT_EQ(call(a, "is_superset", {empty}).Inspect(), "true");
  // The value 1 is in a but not in b, so a is not a subset even though the two sets are the same
  // size.
  EXPECT_EQ(call(a, "is_subset", {b}).Inspect(), "false");
  EXPECT_EQ(call(a, "is_subset", {a}).Inspect(), "true");
  EXPECT_EQ(call(u, "is_superset", {a}).Inspect(), "true");
}

TEST_F(ConcurrentContainersTest, MapTable) {
  Value m = make("new_concurrent_map");
  EXPECT_TRUE(call(call(m, "set", {S("a"), I(1)}), "set", {I(1), S("int")}).identical(m));
  // Integer 1 and string "1" are separate keys although both print as 1, which is why the text
  // shows 1 twice. With an unhashable key set reports an error, while the reading methods and
  // remove answer None or false. In remove_batch the first "a" takes the entry, so the second
  // finds nothing and gives None.
  std::vector<CallRow> rows = {
      {"inspect", {}, "ConcurrentMap{a: 1, 1: int}"},
      {"set", {A({}), I(1)}, "ERROR: cannot use ARRAY as map key (not hashable)"},
      {"get", {A({})}, "None"},
      {"contains_key", {A({})}, "false"},
      {"remove", {A({})}, "None"},
      {"set", {S("1"), S("str")}, "ConcurrentMap{a: 1, 1: int, 1: str}"},
      {"set", {B(true), I(0)}, "ConcurrentMap{a: 1, 1: int, 1: str, true: 0}"},
      {"size", {}, "4"},
      {"contains_value", {S("0")}, "true"},
      {"contains_value", {I(7)}, "false"},
      {"get_batch", {A({S("a"), S("zz")})}, "[1, None]"},
      {"get_batch", {A({})}, "[]"},
      {"contains_keys_batch", {A({S("a"), I(2)})}, "[true, false]"},
      {"remove_batch", {A({S("a"), S("a")})}, "[1, None]"},
      {"remove", {I(1)}, "int"},
      {"remove", {I(1)}, "None"},
      {"keys", {}, "[1, true]"},
      {"values", {}, "[str, 0]"},
      {"entries", {}, "[[1, str], [true, 0]]"},
      {"merge", {make("new_map")}, "ERROR: merge requires another ConcurrentMap as argument"},
      {"merge",
       {Value(value::MakeRef<value::Map>())},
       "ERROR: merge requires another ConcurrentMap as argument"},
      {"reserve", {S("x")}, "ERROR: capacity must be an integer"},
      {"get_batch", {S("a")}, "ERROR: get_batch requires an Array as argument"},
      {"get_batch", {}, "ERROR: get_batch(receiver, keys_array) expected 2 arguments"},
      {"clear", {}, "ConcurrentMap{}"},
      {"keys", {}, "[]"},
      {"entries", {}, "[]"},
      {"is_empty", {}, "true"},
  };
  for (const CallRow& r : rows)
    EXPECT_EQ(call(m, r.method, r.args).Inspect(), r.printed) << r.method;
  EXPECT_EQ(callRaw("CONCURRENT_MAP", "get", {make("new_map"), I(1)}).Inspect(),
            "ERROR: invalid receiver for ConcurrentMap.get");

  Value a = make("new_concurrent_map");
  Value b = make("new_concurrent_map");
  // Both maps have the key b. After the merge it holds 3, the argument's value, but keeps its old
  // place between a and c.
  call(call(a, "set", {S("a"), I(1)}), "set", {S("b"), I(2)});
  call(call(b, "set", {S("b"), I(3)}), "set", {S("c"), I(4)});
  EXPECT_TRUE(call(a, "merge", {b}).identical(a));
  EXPECT_EQ(a.Inspect(), "ConcurrentMap{a: 1, b: 3, c: 4}");
  EXPECT_EQ(b.Inspect(), "ConcurrentMap{b: 3, c: 4}");
  // Here receiver and argument share one lock, so the merge must neither wait on itself nor change
  // the contents.
  EXPECT_TRUE(call(a, "merge", {a}).identical(a));
  EXPECT_EQ(a.Inspect(), "ConcurrentMap{a: 1, b: 3, c: 4}");

  // Threshold 12 in a default map; seventeen keys all stay readable across the rebuilds.
  Value big = make("new_concurrent_map");
  for (int i = 0; i < 17; ++i) call(big, "set", {S("k" + std::to_string(i)), I(i)});
  for (int i = 0; i < 17; ++i)
    EXPECT_EQ(call(big, "get", {S("k" + std::to_string(i))}).Inspect(), std::to_string(i));
  // The threshold belongs to the inner map, so it is read inside Read and copied out as a number.
  auto threshold = [](const Value& v) {
    return v.as<value::ConcurrentMap>()->engine()->Read(
        [](const value::Map& e) { return e.threshold(); });
  };
  EXPECT_EQ(threshold(big), 19);  // rebuilt once, at the 13th key
  call(big, "clear");
  // clear keeps the grown threshold instead of going back to 12.
  EXPECT_EQ(threshold(big), 19);
  EXPECT_EQ(call(make("new_concurrent_map", {I(0)}), "reserve", {I(0)}).Inspect(),
            "ConcurrentMap{}");
}

// A value whose printing runs a callback, to act while a container prints.
class PrintProbe final : public value::Object {
 public:
  // kind() can be called while the base is being built because it is static and touches no member
  // of this object.
  explicit PrintProbe(std::function<void()> onPrint)
      : Object(kind()), onPrint_(std::move(onPrint)) {}
  std::string_view Type() const override { return "PROBE"; }
  // The callback runs before any text is added, so it acts while the enclosing container is still
  // partway through printing.
  void InspectTo(std::string& out) const override {
    onPrint_();
    out += "probe";
  }

 private:
  // The function-local static requests a new kind once, on first use, so all probes share it.
  static value::ObjectKind kind() {
    static const value::ObjectKind k = value::NewObjectKind();
    return k;
  }
  std::function<void()> onPrint_;
};

TEST_F(ConcurrentContainersTest, PrintingHoldsNoLockWhileElementsPrint) {
  value::BeginConcurrentUse();  // threads below share values
  // `outer` holds `inner`. Another thread holds inner's lock and, once outer has started
  // printing its elements, takes outer's exclusive lock. Printing from a snapshot lets it in;
  // printing under outer's lock would deadlock here.
  Value outer = make("new_concurrent_map");
  Value inner = make("new_concurrent_map");
  call(inner, "set", {S("x"), I(1)});
  // A promise can be set only once; a second set_value throws. The probe may therefore be printed
  // only once in this test.
  std::promise<void> printing;
  Value probe(value::MakeRef<PrintProbe>([&] { printing.set_value(); }));
  // The probe must be stored before inner, because entries print in the order they were added.
  // Were inner first, printing would wait for inner's lock while the other thread waited for the
  // probe's signal.
  call(call(outer, "set", {S("a"), probe}), "set", {S("b"), inner});

  std::promise<void> holding;
  std::thread other([&] {
    // Inner's lock is held for this whole callback, including the nested Write on outer. The
    // printing thread cannot get past inner until that nested Write has succeeded.
    inner.as<value::ConcurrentMap>()->engine()->Write([&](value::Map&) {
      holding.set_value();
      printing.get_future().wait();
      outer.as<value::ConcurrentMap>()->engine()->Write([](value::Map&) {});
    });
  });
  // Printing must not start until the other thread holds inner's lock; otherwise inner could print
  // early and the two threads would never contend.
  holding.get_future().wait();
  EXPECT_EQ(outer.Inspect(), "ConcurrentMap{a: probe, b: ConcurrentMap{x: 1}}");
  other.join();

  // A container that holds itself prints a marker instead of recursing or relocking.
  Value self = make("new_concurrent_stack");
  // The stack now holds a reference to itself, so it is not released on its own until clear
  // removes that element.
  call(self, "push", {self});
  EXPECT_EQ(self.Inspect(), "ConcurrentStack[ConcurrentStack[...]]");
  call(self, "clear");  // breaks the cycle
}

TEST_F(ConcurrentContainersTest, ConcurrentPushesFromTwoThreads) {
  value::BeginConcurrentUse();  // threads below share values
  constexpr int kPerThread = 10000;
  // Each container is paired with the name of its single-value insert, which lets one worker body
  // serve all four.
  std::vector<std::pair<Value, std::string_view>> containers = {
      {make("new_concurrent_stack"), "push"},
      {make("new_concurrent_queue"), "enqueue"},
      {make("new_concurrent_set"), "add"},
      {make("new_concurrent_map"), "set"},
  };
  for (auto& [c, method] : containers) {
    // The init-captures give the worker its own handle and method name, but both threads still act
    // on the same container.
    auto worker = [&, c = c, method = method](int base) {
      for (int i = 0; i < kPerThread; ++i) {
        std::vector<Value> args = {I(base + i)};
        // The map's set needs a value after the key; the other methods take the element alone.
        if (method == "set") args.push_back(I(i));
        call(c, method, args);
      }
    };
    // The bases give separate ranges, 0 to 9999 and 10000 to 19999. No value repeats, so the set
    // and the map must also reach 20000, and a lost insert shows up as a smaller size.
    std::thread t1(worker, 0);
    std::thread t2(worker, kPerThread);
    t1.join();
    t2.join();
    EXPECT_EQ(call(c, "size").Inspect(), std::to_string(2 * kPerThread)) << c.Type();
  }
}

TEST_F(ConcurrentContainersTest, ConcurrentBatchesAreSeenWholeOrNotAtAll) {
  value::BeginConcurrentUse();  // threads below share values
  Value s = make("new_concurrent_stack");
  // Ten equal values per batch, so any length that is not a multiple of ten means a batch was seen
  // half pushed.
  std::vector<Value> batch(10, I(1));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 500; ++i) call(s, "push_batch", {A(batch)});
    // The flag is set after the last push, so the reading loop runs alongside the writer and ends
    // once it has finished.
    done = true;
  });
  while (!done) {
    // to_array takes the length from a single snapshot while pushes go on; after 500 batches of
    // ten the final size must be 5000.
    int64_t n = call(s, "to_array").as<value::Array>()->Size();
    EXPECT_EQ(n % 10, 0);
  }
  writer.join();
  EXPECT_EQ(call(s, "size").Inspect(), "5000");
}

TEST_F(ConcurrentContainersTest, ConcurrentCrossingMergesAndUnionsFinish) {
  value::BeginConcurrentUse();  // threads below share values
  constexpr int kRounds = 300;
  Value ma = make("new_concurrent_map");
  Value mb = make("new_concurrent_map");
  Value sa = make("new_concurrent_set");
  Value sb = make("new_concurrent_set");
  // Each map also holds the other, so printing crosses the pair as well.
  call(ma, "set", {S("peer"), mb});
  call(mb, "set", {S("peer"), ma});
  auto crossing = [&](Value m1, Value m2, Value s1, Value s2) {
    // The handles are captured by copy because crossing returns, ending its parameters, before the
    // thread has finished. this is captured for the fixture's call.
    return [=, this] {
      for (int i = 0; i < kRounds; ++i) {
        call(m1, "merge", {m2});
        // Merging a map with itself has to work while the other thread is asking for the same two
        // maps in the opposite order.
        call(m1, "merge", {m1});
        call(s1, "union", {s2});
        call(s1, "intersection", {s2});
        call(s1, "is_subset", {s2});
        call(s1, "union", {s1});
        // Printing every 50th round gives six prints per thread, enough to mix with the merges
        // without dominating the run.
        if (i % 50 == 0) (void)m1.Inspect();
      }
    };
  };
  // The two writers start at 0 and 100000, so their 300 keys never overlap and the final sizes can
  // be computed exactly.
  auto writer = [&](Value m, Value s, int base) {
    return [=, this] {
      for (int i = 0; i < kRounds; ++i) {
        call(m, "set", {I(base + i), I(i)});
        call(s, "add", {I(base + i)});
      }
    };
  };
  std::vector<std::thread> threads;
  // These two threads name the same pairs in opposite order. If each operation locked its receiver
  // first and then its argument, the threads could end up waiting for each other forever.
  threads.emplace_back(crossing(ma, mb, sa, sb));
  threads.emplace_back(crossing(mb, ma, sb, sa));
  threads.emplace_back(writer(ma, sa, 0));
  threads.emplace_back(writer(mb, sb, 100000));
  for (std::thread& t : threads) t.join();
  // After a final merge each way both maps hold every key written.
  call(ma, "merge", {mb});
  // ma already holds the keys of both maps here, so this second merge gives mb the ones it lacked.
  call(mb, "merge", {ma});
  // That is 2 * 300 integer keys plus the one "peer" key, 601 in all. A merge may change which map
  // "peer" refers to, but it cannot add a second such key.
  EXPECT_EQ(call(ma, "size").Inspect(), std::to_string(2 * kRounds + 1));
  EXPECT_EQ(call(mb, "size").Inspect(), std::to_string(2 * kRounds + 1));
  // The unions made by the crossing threads were separate results, so sa and sb hold only their
  // writers' values, 300 each.
  EXPECT_EQ(call(call(sa, "union", {sb}), "size").Inspect(), std::to_string(2 * kRounds));
  // Break the reference cycle between the two maps.
  call(ma, "clear");
  call(mb, "clear");
}

}  // namespace
}  // namespace morvith::stdlib::collections::testing
