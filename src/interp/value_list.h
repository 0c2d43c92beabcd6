// A list of values that holds a few inline before it allocates: argument lists of calls.
#pragma once

#include <new>
#include <span>
#include <utility>
#include <vector>

#include "value/value.h"

namespace morvith::interp {

// Elements are contiguous in either storage, which is what lets span() and the iterators work from
// data(). The first six sit in the inline bytes; the seventh push moves them all to the vector.
class ValueList {
 public:
  static constexpr size_t kInline = 6;

  ValueList() = default;
  // Copying the raw bytes would duplicate live values. Deleting the copy operations also leaves
  // the class without implicit moves.
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;
  // After the move to the vector the six inline slots still hold moved-from values, which need
  // destroying too; the vector destroys its own.
  ~ValueList() {
    for (size_t i = 0; i < std::min(size_, kInline); ++i) inlineAt(i)->~Value();
  }

  void push_back(value::Value v) {
    if (size_ < kInline) {
      new (inlineAt(size_)) value::Value(std::move(v));
    } else {
      // True just at the seventh push. Pointers and references taken earlier then refer to
      // moved-from slots.
      if (more_.empty()) {
        more_.reserve(kInline * 2);
        for (size_t i = 0; i < kInline; ++i) more_.push_back(std::move(*inlineAt(i)));
      }
      more_.push_back(std::move(v));
    }
    ++size_;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  value::Value* data() { return size_ <= kInline ? inlineAt(0) : more_.data(); }
  const value::Value* data() const { return const_cast<ValueList*>(this)->data(); }
  value::Value& operator[](size_t i) { return data()[i]; }
  std::span<const value::Value> span() const { return {data(), size_}; }
  operator std::span<const value::Value>() const { return span(); }
  value::Value* begin() { return data(); }
  value::Value* end() { return data() + size_; }

 private:
  value::Value* inlineAt(size_t i) { return reinterpret_cast<value::Value*>(storage_) + i; }
  alignas(value::Value) unsigned char storage_[kInline * sizeof(value::Value)];
  size_t size_ = 0;
  std::vector<value::Value> more_;  // all elements once there are more than kInline
};

}  // namespace morvith::interp
