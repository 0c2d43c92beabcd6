// The small-block cache: blocks come back only for requests their class holds, and records
// made on one thread may be dropped on another, whose cache reuses their blocks.
#include "value/small_alloc.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "value/gc.h"
#include "value/value.h"

namespace morvith::value {
namespace {

TEST(SmallAllocTest, ABlockComesBackOnlyForItsClass) {
  // Sizes at the edges of classes, the largest class, and one past it (never kept).
  for (size_t bytes : {size_t{8}, size_t{24}, size_t{56}, size_t{72}, size_t{264}, size_t{280}}) {
    SCOPED_TRACE(bytes);
    void* block = AllocSmall(bytes);
    FreeSmall(block, bytes);
    void* larger = AllocSmall(bytes + 16);
    if (bytes <= 264) {
      EXPECT_NE(larger, block);
      void* again = AllocSmall(bytes);
      EXPECT_EQ(again, block);
      FreeSmall(again, bytes);
    }
    FreeSmall(larger, bytes + 16);
  }
}

// A generation of records larger than a class's first share is dropped and the next one built,
// again and again: the class learns to keep the whole generation (its blocks stay out of the
// general allocator, in use as far as it knows), and hands them back when its thread ends.
TEST(SmallAllocTest, AClassGrowsToKeepAGeneration) {
  // The general allocator's count of bytes in use, where it keeps one (a sanitizer's or a
  // checker's own allocator may not).
  void* volatile probe = std::malloc(1 << 16);
  size_t withProbe = mallinfo2().uordblks;
  std::free(probe);
  if (withProbe < mallinfo2().uordblks + (1 << 16)) {
    GTEST_SKIP() << "the allocator keeps no statistics";
  }
  constexpr size_t kBytes = 40;
  constexpr size_t kCount = 2000;  // about 110 KB of blocks, more than the first 32 KB
  size_t keptBytes = 0;
  std::thread worker([&keptBytes] {
    std::vector<void*> blocks(kCount);
    size_t before = mallinfo2().uordblks;
    for (int round = 0; round < 5; ++round) {
      for (void*& b : blocks) b = AllocSmall(kBytes);
      for (void* b : blocks) FreeSmall(b, kBytes);
    }
    keptBytes = mallinfo2().uordblks - before;
  });
  worker.join();
  EXPECT_GE(keptBytes, kCount * kBytes);
  EXPECT_LE(keptBytes, 2 * kCount * 64);
}

// A struct whose values moved to a block of their own when it gained fields no longer knows its
// first size; structs of its new size made after it must not be given its block.
TEST(SmallAllocTest, AStructThatGrewIsFreedWhole) {
  std::vector<Ref<Struct>> wide;
  for (int round = 0; round < 100; ++round) {
    Ref<Struct> s = Struct::Make("Grow", {{"a", Value::Integer(round)}});
    for (const char* name : {"b", "c", "d", "e", "f"}) s->SetField(name, Value::Integer(round));
    s = nullptr;
    wide.push_back(Struct::Make("Wide", {{"a", Value::Integer(1)},
                                         {"b", Value::Integer(2)},
                                         {"c", Value::Integer(3)},
                                         {"d", Value::Integer(4)},
                                         {"e", Value::Integer(5)},
                                         {"f", Value::Integer(round)}}));
  }
  for (int round = 0; round < 100; ++round) {
    EXPECT_EQ(wide[round]->FieldValue(0).asInteger(), 1);
    EXPECT_EQ(wide[round]->FieldValue(5).asInteger(), round);
  }
}

// Structs made here are dropped by a task thread, which builds its own from its cache (their
// blocks) and hands them back; the thread's cache is given back when it ends.
TEST(SmallAllocTest, RecordsDroppedOnAnotherThread) {
  constexpr int kCount = 2000;
  std::vector<Value> made;
  for (int i = 0; i < kCount; ++i) {
    made.push_back(Value(Struct::Make("P", {{"x", Value::Integer(i)}, {"y", Value::Integer(-i)}})));
  }
  std::vector<Value> back;
  std::atomic<bool> done{false};
  StartScriptThread([&made, &back, &done] {
    made.clear();
    for (int i = 0; i < kCount; ++i) {
      back.push_back(Value(Struct::Make(
          "P", {{"x", Value::Integer(2 * i)}, {"y", Value(MakeRef<Cell>(Value::Integer(i)))}})));
    }
    done.store(true, std::memory_order_release);
  });
  while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
  ASSERT_EQ(back.size(), size_t{kCount});
  for (int i = 0; i < kCount; ++i) {
    const auto* s = back[i].as<Struct>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->FieldValue(0).asInteger(), 2 * i);
    EXPECT_EQ(s->FieldValue(1).as<Cell>()->Get().asInteger(), i);
  }
  back.clear();
}

}  // namespace
}  // namespace morvith::value
