// A stable merge sort that is safe under any comparator, shared by both engines' sort builtins.
#pragma once

#include <algorithm>
#include <vector>

#include "value/value.h"

namespace morvith::value {

// Only ever calls `less` on elements inside the range, so an inconsistent comparator (a
// script's, or NaN) gives some order but never reads out of bounds.
template <class Less>
void StableSort(std::vector<Value>& v, Less less) {
  size_t n = v.size();
  if (n < 2) return;
  std::vector<Value> buffer(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n);
      size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right only when it is strictly less: equal elements keep their order.
        if (less(v[j], v[i])) {
          buffer[k++] = std::move(v[j++]);
        } else {
          buffer[k++] = std::move(v[i++]);
        }
      }
      while (i < mid) buffer[k++] = std::move(v[i++]);
      while (j < hi) buffer[k++] = std::move(v[j++]);
    }
    v.swap(buffer);
  }
}

}  // namespace morvith::value
