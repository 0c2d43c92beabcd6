// Cycle collection beside other script threads: threads that compute stop at their safepoints,
// threads that neither poll nor park put the collection off, and nothing they hold is freed.
#include "value/gc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "value/value.h"

namespace morvith::value {
namespace {

// Drops a map that holds itself: garbage only a collection reclaims.
void dropRing() {
  auto m = Map::NewMap();
  m->Set(Value::Integer(0), Value(m));
}

// A script thread that runs `step` until told to stop; it keeps a ring of its own alive all
// the while and checks that it is intact at the end.
class Worker {
 public:
  template <class Step>
  explicit Worker(Step step) {
    StartScriptThread([this, step]() mutable {
      auto kept = Map::NewMap();
      kept->Set(Value::Integer(0), Value(kept));
      kept->Set(Value::Integer(1), Value::Integer(42));
      running_.store(true);
      while (!stop_.load(std::memory_order_relaxed)) step();
      intact_ = kept->Get(Value::Integer(1)).asInteger() == 42;
      kept->Remove(Value::Integer(0));
      kept = nullptr;
      done_.store(true);
    });
    while (!running_.load()) std::this_thread::yield();
  }
  // Stops the thread and waits until it has dropped everything it held.
  bool Finish() {
    stop_.store(true);
    while (!done_.load()) std::this_thread::yield();
    return intact_;
  }

 private:
  std::atomic<bool> running_{false}, stop_{false}, done_{false};
  bool intact_ = false;
};

// Drops 100 rings and collects while a Worker runs; returns what was freed. (A machine so loaded
// that the worker gets no processor for the collector's whole wait puts one try off; so does
// the thread of an earlier test that has left the collector's count but not yet the process.)
size_t dropRingsBesideWorker() {
  for (int i = 0; i < 100; ++i) dropRing();
  size_t freed = 0;
  for (int tries = 0; tries < 200 && freed == 0; ++tries) {
    if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    freed = CollectCycles();
  }
  return freed;
}

TEST(SafepointTest, CollectsWhileAnotherThreadComputes) {
  Worker spinner([] { MORVITH_SAFEPOINT(); });
  // The spinner stops at its next poll; its own ring survives.
  EXPECT_EQ(dropRingsBesideWorker(), 100u);
  EXPECT_TRUE(spinner.Finish());
}

TEST(SafepointTest, ParkedThreadsNeedNotStop) {
  Worker sleeper([] {
    ParkedScope parked;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(dropRingsBesideWorker(), 100u);
  EXPECT_TRUE(sleeper.Finish());
}

TEST(SafepointTest, AThreadThatNeverPollsPutsCollectionOff) {
  Worker busy([] {});
  size_t withWorker = TracedCount();  // the worker's own ring included
  dropRing();
  // The collector gives up waiting instead of hanging, and frees nothing meanwhile.
  EXPECT_EQ(CollectCycles(), 0u);
  EXPECT_EQ(TracedCount(), withWorker + 1);
  EXPECT_TRUE(busy.Finish());
  // Once the thread is gone (it cut its own ring first), the dropped ring goes.
  for (int tries = 0; tries < 1000 && CollectCycles() == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(TracedCount(), withWorker - 1);
}

}  // namespace
}  // namespace morvith::value
