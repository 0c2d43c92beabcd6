// Storage for syntax nodes. Nodes are small and a tree has millions of them: they are carved in
// order from 64 KB blocks instead of each being its own heap allocation (no per-node allocator
// header or size rounding). A block counts the nodes living in it and goes back to the system when
// the last one is deleted, so freeing a tree piece by piece gives its memory back as it goes.
// Nodes may be created and deleted on any thread.
#pragma once

#include <cstddef>

namespace morvith::syntax {

void* AllocateNode(std::size_t size);
void FreeNode(void* node, std::size_t size) noexcept;

// While one lives, the thread's nodes come from blocks of their own. Nodes made for a short while
// amid long-lived ones (a function body parsed, used and freed again) then never share a block
// with the long-lived nodes, whose blocks would otherwise keep the short-lived ones' memory.
class ScratchNodes {
 public:
  ScratchNodes() noexcept;
  ~ScratchNodes();
  ScratchNodes(const ScratchNodes&) = delete;
  ScratchNodes& operator=(const ScratchNodes&) = delete;

 private:
  void* previous_ = nullptr;
};

}  // namespace morvith::syntax
