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

}  // namespace morvith::syntax
