// Settings of the C library's allocator for the whole process.
#pragma once

namespace morvith::base {

// Keeps blocks of up to 32 MB in the allocator's heap instead of giving each its own mapping.
// Arrays and strings that grow by doubling otherwise get every new block as fresh pages from
// the kernel (a page fault per 4 KB) and unmap the old one, until the allocator's adaptive
// threshold has caught up; the heap reuses freed blocks. Call once, before any thread starts.
void TuneMalloc();

}  // namespace morvith::base
