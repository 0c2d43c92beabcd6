/*
 * Computes two address hints, each on its first use, and keeps them in function-local statics,
 * which C++ initializes once even with several threads calling. The stack hint comes from the
 * program path in the auxiliary vector, the loader hint from the loader's program headers. A zero
 * result becomes the null that callers see.
 */
#include "base/placement.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdint>
#include <cstring>

namespace morvith::base {

namespace {

constexpr uintptr_t kPage = 4096;

uintptr_t mainStackTop() {
  // The kernel copies the program's path name to the very top of the new stack, followed by
  // one pointer-sized word.
  const auto* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (path == nullptr) return 0;
  const uintptr_t top = reinterpret_cast<uintptr_t>(path) + std::strlen(path) + 1 + sizeof(void*);
  // A sum off a page boundary means the expected layout does not hold, so no hint is given.
  return top % kPage == 0 ? top : 0;
}

uintptr_t loaderEnd() {
  struct Search {
    uintptr_t base;
    uintptr_t end = 0;
  } search{static_cast<uintptr_t>(::getauxval(AT_BASE))};
  if (search.base == 0) return 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_addr != s->base) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          // Rounds up to a page: an end of 0x13234 becomes 0x14000.
          const uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + kPage - 1) & ~(kPage - 1);
          if (end > s->end) s->end = end;
        }
        return 1;
      },
      &search);
  return search.end;
}

}  // namespace

void* AboveMainStack() {
  static const uintptr_t top = mainStackTop();
  return reinterpret_cast<void*>(top);
}

void* AboveLoader() {
  static const uintptr_t end = loaderEnd();
  return reinterpret_cast<void*>(end);
}

}  // namespace morvith::base
