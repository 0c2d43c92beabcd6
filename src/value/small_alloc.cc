// The per-thread small-block cache's slow paths: blocks from the general allocator, and the
// cache's set-up and release at thread end.
#include "value/small_alloc.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>

// The sanitizer runtime's size of a block it handed out (its allocator interface).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace morvith::value::internal {

namespace {

// Bytes of blocks a class keeps per thread at first: enough for the records of a small tree or
// list that is dropped and built again, little next to what the thread's records take anyway.
constexpr size_t kKeptBytes = 32 * 1024;
// A class whose blocks went back to the general allocator because it was full, and which then
// ran dry, doubles what it may keep, up to 32 times its first share (1 MB): a program that drops
// a generation of records and builds the next one then reuses its blocks, while one that only
// drops keeps no more than before.
constexpr uint8_t kMaxGrowth = 5;
constexpr uint8_t kOverflowed = 0x80;

size_t blockBytes(size_t k) { return 16 * k + 8; }

thread_local bool tCacheOwned = false;
thread_local bool tCacheClosed = false;
// Per class: how often its share has doubled, and kOverflowed once a block of it found the class
// full since it last ran dry.
thread_local uint8_t tGrowth[kSmallClasses] = {};


void releaseAll(void** heads, uint32_t* room) {
  for (size_t k = 0; k < kSmallClasses; ++k) {
    room[k] = 0;
    while (void* block = heads[k]) {
#if defined(__SANITIZE_ADDRESS__)
      ASAN_UNPOISON_MEMORY_REGION(block, blockBytes(k));
#endif
      heads[k] = *static_cast<void**>(block);
      ::operator delete(block);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the inline paths never find a block (their lists stay empty), and
// the blocks are kept here instead, poisoned while they wait: a use after a free, or a block
// handed out for more bytes than its class holds, is then reported as it would be without the
// cache.
thread_local SmallCache tChecked{};
SmallCache& keeper() { return tChecked; }
#else
SmallCache& keeper() { return tSmallCache; }
#endif

struct CacheOwner {
  ~CacheOwner() {
    tCacheClosed = true;
    releaseAll(keeper().head, keeper().room);
  }
};

// The thread's first block to keep: its cache is given back when the thread ends, and from
// then on each class may keep its share.
[[gnu::noinline]] void openCache(uint32_t* room) {
  static thread_local CacheOwner owner;
  tCacheOwned = true;
  for (size_t k = 0; k < kSmallClasses; ++k)
    room[k] = static_cast<uint32_t>(kKeptBytes / blockBytes(k));
}

// Class k ran dry (it keeps no block, so its room is its whole share): after an overflow the
// share doubles.
void grow(size_t k) {
  uint8_t g = tGrowth[k];
  if (!(g & kOverflowed) || tCacheClosed) return;
  g &= ~kOverflowed;
  if (g < kMaxGrowth) {
    keeper().room[k] += static_cast<uint32_t>((kKeptBytes / blockBytes(k)) << g);
    ++g;
  }
  tGrowth[k] = g;
}

}  // namespace

void* AllocSmallSlowly(size_t bytes) {
  size_t k = SmallClass(bytes);
  if (k >= kSmallClasses) return ::operator new(bytes);
#if defined(__SANITIZE_ADDRESS__)
  SmallCache& c = tChecked;
  if (void* block = c.head[k]) {
    ASAN_UNPOISON_MEMORY_REGION(block, blockBytes(k));
    c.head[k] = *static_cast<void**>(block);
    ++c.room[k];
    return block;
  }
#endif
  grow(k);
  return ::operator new(blockBytes(k));
}

void FreeSmallSlowly(void* block, size_t bytes) noexcept {
  size_t k = SmallClass(bytes);
  if (k >= kSmallClasses || tCacheClosed) {
    ::operator delete(block);
    return;
  }
  SmallCache& c = keeper();
  if (!tCacheOwned) [[unlikely]] openCache(c.room);
  if (c.room[k] == 0) {
    tGrowth[k] |= kOverflowed;
    ::operator delete(block);
    return;
  }
#if defined(__SANITIZE_ADDRESS__)
  // A block given back under a larger size than it was made for would be handed out again for
  // more bytes than it holds.
  if (__sanitizer_get_allocated_size(block) < blockBytes(k)) {
    std::fprintf(stderr, "small block of %zu bytes given back as %zu\n",
                 __sanitizer_get_allocated_size(block), bytes);
    std::abort();
  }
#endif
  *static_cast<void**>(block) = c.head[k];
  c.head[k] = block;
  --c.room[k];
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(block, blockBytes(k));
#endif
}

}  // namespace morvith::value::internal
