// Constant tables of names without pointers in them. The program is position independent, so
// the loader rewrites every pointer held in constant data at every start, and each page of such
// data is a page written before main runs; an array of string_views is such data. A NameTable
// keeps the texts side by side and their offsets in one block of plain read-only data instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <tuple>

namespace morvith::base {

template <size_t Count, size_t Bytes>
class NameTable {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    constexpr iterator() = default;
    constexpr iterator(const NameTable* table, size_t i) : table_(table), i_(i) {}
    constexpr std::string_view operator*() const { return (*table_)[i_]; }
    constexpr iterator& operator++() {
      ++i_;
      return *this;
    }
    constexpr iterator operator++(int) {
      iterator before = *this;
      ++i_;
      return before;
    }
    friend constexpr bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

   private:
    const NameTable* table_ = nullptr;
    size_t i_ = 0;
  };

  template <class Names>
  constexpr explicit NameTable(const Names& names) {
    size_t at = 0;
    size_t i = 0;
    for (std::string_view name : names) {
      start_[i++] = static_cast<uint32_t>(at);
      for (char c : name) text_[at++] = c;
    }
    start_[Count] = static_cast<uint32_t>(at);
  }

  constexpr std::string_view operator[](size_t i) const {
    return {text_.data() + start_[i], start_[i + 1] - start_[i]};
  }
  static constexpr size_t size() { return Count; }
  constexpr iterator begin() const { return {this, 0}; }
  constexpr iterator end() const { return {this, Count}; }

 private:
  std::array<char, Bytes == 0 ? 1 : Bytes> text_{};
  std::array<uint32_t, Count + 1> start_{};
};

// The table of the names in `Names`, an array of string_views (or of what converts to them)
// that only this call reads: made while compiling, it leaves no pointers behind.
template <const auto& Names>
constexpr auto PackNames() {
  constexpr size_t kBytes = [] {
    size_t n = 0;
    for (std::string_view name : Names) n += name.size();
    return n;
  }();
  return NameTable<std::size(Names), kBytes>(Names);
}

// The table of field `Field` of each entry of `Entries` (pairs or tuples of names), so that
// names that go together stay written side by side: the tables of two fields share indexes.
template <const auto& Entries, size_t Field>
constexpr auto PackField() {
  constexpr size_t kBytes = [] {
    size_t n = 0;
    for (const auto& entry : Entries) n += std::string_view(std::get<Field>(entry)).size();
    return n;
  }();
  std::array<std::string_view, std::size(Entries)> names{};
  size_t i = 0;
  for (const auto& entry : Entries) names[i++] = std::get<Field>(entry);
  return NameTable<std::size(Entries), kBytes>(names);
}

}  // namespace morvith::base
