// Per-thread state that each thread makes on its first use of it.
#pragma once

#include <memory>

namespace morvith::base {

// Holds a thread's own T, made when the thread first asks for it. Declared `thread_local`, it
// takes one pointer of the thread-local block, where a thread_local T itself would take all of
// its size: that block is cleared page by page when every thread starts, so a large cache that
// most threads never use would cost each of them those pages.
template <class T>
class PerThread {
 public:
  T& get() {
    if (!made_) [[unlikely]]
      made_ = std::make_unique<T>();
    return *made_;
  }

 private:
  std::unique_ptr<T> made_;
};

}  // namespace morvith::base
