// Where to place mappings that a run touches at once. A page's first touch in a 2 MB stretch of
// address space that holds nothing touched yet costs the kernel a page table of its own (and
// more for a fresh 1 GB stretch); a mapping placed just above memory already in use shares its
// page tables. The addresses are hints: where the room is taken, the kernel places the mapping
// as usual.
#pragma once

namespace morvith::base {

// Just above the top of the first thread's stack, where its arguments and environment lie;
// null when that cannot be told.
void* AboveMainStack();

// Just above the dynamic loader's own mappings, the top of the shared libraries; null when that
// cannot be told.
void* AboveLoader();

}  // namespace morvith::base
