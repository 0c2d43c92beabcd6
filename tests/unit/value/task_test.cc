/*
 * Completes tasks, fires signals and cancels tokens, and checks that each takes effect once and
 * that waiters see it. A task and a cancel token both expose a CompletionSignal through Done(), so
 * the waiting rules tested on bare signals matter to them too. Tests that start threads call
 * BeginConcurrentUse first, and join the threads before their locals go away.
 */
#include "value/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace morvith::value {
namespace {

using namespace std::chrono_literals;

TEST(TaskTest, CompletesOnceAndWakesWaiters) {
  value::BeginConcurrentUse();  // threads below share values
  auto task = MakeRef<Task>();
  EXPECT_FALSE(task->Finished());
  EXPECT_FALSE(task->Done().WaitFor(1ms));
  std::thread worker([task] { task->Complete(Value::Integer(5)); });
  task->Done().Wait();
  worker.join();
  EXPECT_TRUE(task->Finished());
  EXPECT_EQ(task->Result().asInteger(), 5);
  task->Complete(Value::Integer(6));  // ignored
  task->Fail("late");                 // ignored
  EXPECT_EQ(task->Result().asInteger(), 5);
  EXPECT_FALSE(task->Failed());
  EXPECT_EQ(task->Inspect(), "[task done result=5]");

  auto failing = MakeRef<Task>();
  failing->Fail("boom");
  EXPECT_TRUE(failing->Failed());
  EXPECT_EQ(failing->ErrorMessage(), "boom");
}

TEST(TaskTest, WaitAnyTakesAFinishedSignalFirst) {
  CompletionSignal a, b, c;
  EXPECT_TRUE(b.Signal());
  EXPECT_FALSE(b.Signal());
  c.Signal();
  const CompletionSignal* all[] = {&a, &b, &c};
  // Both b and c have fired, and the result is the lower index, 1 for b.
  EXPECT_EQ(CompletionSignal::WaitAny(all), 1);
}

TEST(TaskTest, WaitAnyWakesOnTheFirstSignalOrTimesOut) {
  value::BeginConcurrentUse();  // threads below share values
  CompletionSignal a, b;
  const CompletionSignal* both[] = {&a, &b};
  EXPECT_EQ(CompletionSignal::WaitAny(both, 2ms), -1);
  std::thread signaller([&] {
    std::this_thread::sleep_for(5ms);
    b.Signal();
  });
  EXPECT_EQ(CompletionSignal::WaitAny(both), 1);
  signaller.join();
  // Later signals find no stale registrations.
  EXPECT_TRUE(a.Signal());
  // Both signals are set by now, so a at index 0 is reported ahead of b.
  EXPECT_EQ(CompletionSignal::WaitAny(both), 0);
}

TEST(TaskTest, ConcurrentWaitersAllWake) {
  value::BeginConcurrentUse();  // threads below share values
  CompletionSignal s;
  std::vector<std::thread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while threads start; odd ones use
    // Wait and even ones WaitAny.
    waiters.emplace_back([&, i] {
      if (i % 2) {
        s.Wait();
      } else {
        const CompletionSignal* one[] = {&s};
        CompletionSignal::WaitAny(one);
      }
      ++woke;
    });
  }
  // Some threads may not be waiting yet; the signal stays set, so latecomers return at once and
  // all eight are counted.
  s.Signal();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 8);
}

TEST(TaskTest, GroupsAndCancelTokens) {
  auto group = MakeRef<TaskGroup>();
  EXPECT_EQ(group->Inspect(), "[task_group size=0]");
  group->Add(MakeRef<Task>());
  EXPECT_EQ(group->Tasks().size(), 1u);

  CancelToken token;
  EXPECT_FALSE(token.Cancelled());
  EXPECT_TRUE(token.Cancel());
  EXPECT_FALSE(token.Cancel());
  EXPECT_TRUE(token.Cancelled());
  // A zero timeout only polls, so this passes because Cancel has already fired the signal.
  EXPECT_TRUE(token.Done().WaitFor(0ms));
}

TEST(TaskTest, ConcurrentCellAccess) {
  value::BeginConcurrentUse();  // threads below share values
  auto cell = MakeRef<Cell>(Value::Integer(0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([cell, t] {
      for (int i = 0; i < 1000; ++i) {
        // Each thread stores before it reads, so the starting integer is gone by its first Get,
        // whichever thread wrote last.
        cell->Set(MakeString(std::to_string(t)));
        EXPECT_TRUE(cell->Get().isString());
        (void)cell->Inspect();
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace morvith::value
