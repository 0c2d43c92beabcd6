// A per-thread cache of freed small blocks in front of the general allocator, for the records
// scripts make and drop by the million (structs, cells, closures, arrays): taking a block from
// the cache or giving one back is a few loads and stores.
//
// Every block is an ordinary ::operator new block of its class's size, so a block made on one
// thread may be given back on another (a struct sent to a task): it joins that thread's cache,
// or goes back to the general allocator. A cache keeps a bounded number of bytes per class and
// gives its blocks back when its thread ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvith::value {

namespace internal {

// Class k holds blocks of 16k + 8 bytes: the general allocator hands out that much for any
// request in (16k - 8, 16k + 8], so rounding up costs no memory.
inline constexpr size_t kSmallClasses = 17;  // blocks of up to 264 bytes
constexpr size_t SmallClass(size_t bytes) noexcept { return (bytes + 7) >> 4; }

struct SmallCache {
  void* head[kSmallClasses];
  // Blocks each class may still keep: 0 until the thread's first block is kept (when giving
  // them back at thread end is arranged), and again once they were given back.
  uint32_t room[kSmallClasses];
};
// Zeroed when a thread starts: no initialisation check on use.
inline thread_local constinit SmallCache tSmallCache{};

[[gnu::noinline]] void* AllocSmallSlowly(size_t bytes);
[[gnu::noinline]] void FreeSmallSlowly(void* block, size_t bytes) noexcept;

}  // namespace internal

// The largest request the cache serves; larger ones go straight to the general allocator.
inline constexpr size_t kSmallBlockMax = 16 * (internal::kSmallClasses - 1) + 8;

// A block of at least `bytes` bytes; throws std::bad_alloc.
[[gnu::always_inline]] inline void* AllocSmall(size_t bytes) {
  size_t k = internal::SmallClass(bytes);
  if (k < internal::kSmallClasses) {
    internal::SmallCache& c = internal::tSmallCache;
    if (void* block = c.head[k]) [[likely]] {
      c.head[k] = *static_cast<void**>(block);
      ++c.room[k];
      return block;
    }
  }
  return internal::AllocSmallSlowly(bytes);
}

// Gives back a block from AllocSmall with the same `bytes`.
[[gnu::always_inline]] inline void FreeSmall(void* block, size_t bytes) noexcept {
  size_t k = internal::SmallClass(bytes);
  if (k < internal::kSmallClasses) {
    internal::SmallCache& c = internal::tSmallCache;
    if (c.room[k] != 0) [[likely]] {
      *static_cast<void**>(block) = c.head[k];
      c.head[k] = block;
      --c.room[k];
      return;
    }
  }
  internal::FreeSmallSlowly(block, bytes);
}

}  // namespace morvith::value
