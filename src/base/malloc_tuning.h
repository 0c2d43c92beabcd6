// Settings of the C library's allocator for the whole process.
#pragma once

#include <cstddef>

namespace morvith::base {

// Blocks of this size and more get a mapping of their own (TuneMalloc).
inline constexpr size_t kOwnMappingBytes = size_t{32} << 20;

// Keeps blocks of up to 32 MB in the allocator's heap instead of giving each its own mapping.
// Arrays and strings that grow by doubling otherwise get every new block as fresh pages from
// the kernel (a page fault per 4 KB) and unmap the old one, until the allocator's adaptive
// threshold has caught up; the heap reuses freed blocks. Call once, before any thread starts.
void TuneMalloc();

}  // namespace morvith::base
