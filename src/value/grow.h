// Growth of large element blocks. The allocator keeps a freed block of a thread's heap mapped
// and resident for reuse (every block below its mapping threshold, see base/malloc_tuning.cc),
// so a container grown by doubling would keep about its own size again in old blocks. Growing
// through GrowVector gives a large old block's pages back to the system once its elements have
// moved out.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace morvith::value {

// Gives the whole pages inside [p, p + bytes) back to the system; what they held is lost (they
// read as zeros when touched again). A hint: its failure is harmless.
void ReleasePages(const void* p, size_t bytes) noexcept;

class Value;

// Gives an array's elements room for `room` (more than they have), by GrowVector: a large new
// block is offered for huge pages (AdviseHugePages) before the elements move in. Throws
// std::bad_alloc like reserve.
void GrowElements(std::vector<Value>& elements, size_t room);

// Old blocks smaller than this are left to the allocator as they are.
inline constexpr size_t kReleasedBlockBytes = size_t{1} << 20;

// Gives `v` room for `room` elements (more than its capacity) as reserve does, with the same
// exceptions; `prepare` is called with the new, still empty vector before the elements move in.
template <class T, class Prepare>
void GrowVector(std::vector<T>& v, size_t room, Prepare prepare) {
  size_t oldBytes = v.capacity() * sizeof(T);
  std::vector<T> grown;
  grown.reserve(room);
  prepare(grown);
  grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(grown);
  // `grown` holds the old block now, its elements moved from.
  if (oldBytes >= kReleasedBlockBytes) {
    grown.clear();
    ReleasePages(grown.data(), oldBytes);
  }
}

}  // namespace morvith::value
