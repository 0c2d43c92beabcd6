#include "base/malloc_tuning.h"

#include <malloc.h>

namespace morvith::base {

void TuneMalloc() {
#if defined(__GLIBC__)
  // The values the allocator's own adaptive threshold moves to after freeing a 32 MB block:
  // mappings only for larger blocks, and the heap top returned to the kernel only when more
  // than twice that lies free.
  constexpr int kMmapThreshold = static_cast<int>(kOwnMappingBytes);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, 2 * kMmapThreshold);
#endif
}

}  // namespace morvith::base
