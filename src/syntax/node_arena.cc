#include "syntax/node_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "base/placement.h"

namespace morvith::syntax {

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer every node is its own allocation, so that it can still see a node
// used after it was freed.
void* AllocateNode(std::size_t size) { return ::operator new(size); }
void FreeNode(void* node, std::size_t) noexcept { ::operator delete(node); }
ScratchNodes::ScratchNodes() noexcept = default;
ScratchNodes::~ScratchNodes() = default;
#else

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;  // also the blocks' alignment
constexpr std::size_t kAlign = 8;  // no node needs more
// Larger nodes (none today) take the ordinary allocator.
constexpr std::size_t kLargest = 1024;

struct Block {
  // One per node carved from the block, plus one while it is a thread's current block.
  std::atomic<int64_t> live;
};

constexpr std::size_t kFirst = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;

// Blocks are mapped from the system directly (the heap would leave a hole beside each aligned
// block), a run of them at a time.
constexpr std::size_t kBlocksPerMap = 64;

struct Spare {
  std::uintptr_t next = 0;
  std::uintptr_t end = 0;
};

void* MapBlock(Spare& spare) {
  if (spare.next == spare.end) {
    const std::size_t span = (kBlocksPerMap + 1) * kBlockSize;
    // Above the first thread's stack, where the first blocks share the page tables of the
    // stack's top (once that room is taken, wherever the system puts them).
    const auto above = reinterpret_cast<std::uintptr_t>(base::AboveMainStack());
    void* hint = reinterpret_cast<void*>((above + kBlockSize - 1) & ~(kBlockSize - 1));
    void* mapped = ::mmap(above ? hint : nullptr, span, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kBlockSize - 1) & ~(kBlockSize - 1);
    // Every whole block of the mapping (one more where the system placed it aligned).
    const std::uintptr_t end = (start + span) & ~(kBlockSize - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (end < start + span) ::munmap(reinterpret_cast<void*>(end), start + span - end);
    spare.next = aligned;
    spare.end = end;
  }
  void* block = reinterpret_cast<void*>(spare.next);
  spare.next += kBlockSize;
  return block;
}

// Empty blocks wait here to go back to the system together: unmapping them one by one costs
// more than building the tree did. A tree is freed in about the order it was made, so
// neighbouring blocks follow each other.
class Returns {
 public:
  void Add(void* block) noexcept {
    const auto b = reinterpret_cast<std::uintptr_t>(block);
    std::lock_guard lock(mu_);
    if (b == end_) {
      end_ += kBlockSize;
    } else if (b + kBlockSize == start_) {
      start_ = b;
    } else {
      Flush();
      start_ = b;
      end_ = b + kBlockSize;
    }
    if (end_ - start_ >= kReturnRun) Flush();
  }

 private:
  static constexpr std::size_t kReturnRun = 2 * 1024 * 1024;

  void Flush() noexcept {
    if (end_ != start_) ::munmap(reinterpret_cast<void*>(start_), end_ - start_);
    start_ = end_ = 0;
  }

  std::mutex mu_;
  std::uintptr_t start_ = 0;
  std::uintptr_t end_ = 0;
};

Returns& EmptyBlocks() {
  static auto* returns = new Returns;  // never destroyed: threads may free nodes during exit
  return *returns;
}

void Release(Block* block) noexcept {
  if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~Block();
    EmptyBlocks().Add(block);
  }
}

Block* BlockOf(void* node) {
  return reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(node) & ~(kBlockSize - 1));
}

// The block a thread is carving nodes from; given up when full or when the thread ends.
struct Cursor {
  Block* block = nullptr;
  std::size_t used = 0;
  ~Cursor() {
    if (block != nullptr) Release(block);
  }
};

// Mapped blocks not handed out yet, shared by a thread's two cursors: their first blocks lie
// side by side, where the system has one page table for both instead of one each.
struct SpareBlocks {
  Spare spare;
  ~SpareBlocks() {
    if (spare.next != spare.end) {
      ::munmap(reinterpret_cast<void*>(spare.next), spare.end - spare.next);
    }
  }
};

thread_local SpareBlocks spareBlocks;
thread_local Cursor mainCursor;
thread_local Cursor scratchCursor;
thread_local Cursor* current = nullptr;  // null: mainCursor

}  // namespace

ScratchNodes::ScratchNodes() noexcept : previous_(current) { current = &scratchCursor; }
ScratchNodes::~ScratchNodes() { current = static_cast<Cursor*>(previous_); }

void* AllocateNode(std::size_t size) {
  size = (size + kAlign - 1) / kAlign * kAlign;
  if (size > kLargest) return ::operator new(size);
  Cursor& c = current != nullptr ? *current : mainCursor;
  if (c.block == nullptr || c.used + size > kBlockSize) {
    void* memory = MapBlock(spareBlocks.spare);
    if (c.block != nullptr) Release(c.block);
    c.block = new (memory) Block{1};
    c.used = kFirst;
  }
  void* node = reinterpret_cast<char*>(c.block) + c.used;
  c.used += size;
  c.block->live.fetch_add(1, std::memory_order_relaxed);
  return node;
}

void FreeNode(void* node, std::size_t size) noexcept {
  if (node == nullptr) return;
  size = (size + kAlign - 1) / kAlign * kAlign;
  if (size > kLargest) {
    ::operator delete(node);
    return;
  }
  Release(BlockOf(node));
}
#endif

}  // namespace morvith::syntax
