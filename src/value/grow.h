// Growth of large element blocks. The allocator keeps a freed block of a thread's heap mapped
// and resident for reuse (every block below its mapping threshold, see base/malloc_tuning.cc),
// so a container grown by doubling would keep about its own size again in old blocks. Growing
// through GrowVector gives a large old block's pages back to the system while its elements move
// out.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace morvith::value {

// Gives the whole pages inside [p, p + bytes) back to the system; what they held is lost (they
// read as zeros when touched again). A hint: its failure is harmless.
void ReleasePages(const void* p, size_t bytes) noexcept;

class ElementVector;

// Gives an array's elements room for `room` (more than they have) where they stand; the
// untouched part of a large room is offered for huge pages (AdviseHugePages). Throws
// std::bad_alloc like reserve.
void GrowElements(ElementVector& elements, size_t room);

// Old blocks smaller than this are left to the allocator as they are.
inline constexpr size_t kReleasedBlockBytes = size_t{256} << 10;

// Large blocks move a stretch of this many bytes at a time (see GrowVector).
inline constexpr size_t kGrowStepBytes = size_t{256} << 10;

// Gives `v` room for `room` elements (more than its capacity) as reserve does, with the same
// exceptions; `prepare` is called with the new, still empty vector before the elements move in.
// A moved-from T must hold nothing (its destructor has nothing to do), as for Value and MapEntry.
template <class T, class Prepare>
void GrowVector(std::vector<T>& v, size_t room, Prepare prepare) {
  std::vector<T> grown;
  grown.reserve(room);
  prepare(grown);
  if (v.capacity() * sizeof(T) < kReleasedBlockBytes) {
    grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(grown);
    return;
  }
  // A large block moves a stretch at a time and the pages of each stretch moved go back to the
  // system at once: the old and the new block are never both whole in memory, so growing costs
  // one stretch above the new size rather than the old size again.
  T* block = v.data();
  size_t capacity = v.capacity();
  size_t n = v.size();
  constexpr size_t kStep = kGrowStepBytes / sizeof(T);
  for (size_t done = 0; done < n;) {
    size_t next = done + kStep < n ? done + kStep : n;
    grown.insert(grown.end(), std::make_move_iterator(block + done),
                 std::make_move_iterator(block + next));
    ReleasePages(block, next * sizeof(T));
    done = next;
  }
  v.swap(grown);
  // `grown` holds the old block now: its elements are all moved from and their pages may be
  // gone, so the block is freed without visiting them, `grown` being emptied in place first so
  // that its destructor does not visit them either.
  new (&grown) std::vector<T>();
  std::allocator<T>().deallocate(block, capacity);
}

}  // namespace morvith::value
