// String: immutable bytes stored behind the header, with a cached FNV-1a hash.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/fnv.h"
#include "value/short_strings.h"
#include "value/small_alloc.h"
#include "value/value.h"

namespace morvith::value {

namespace {

// The block of a string of n bytes: its header, the bytes and a terminating zero.
constexpr size_t BlockBytes(size_t n) noexcept { return sizeof(String) + n + 1; }

// Strings up to this long take their blocks from the small-block cache (value/small_alloc.h):
// a scanner's slices and a loop's keys are made and dropped by the thousand.
constexpr size_t kSmallString = kSmallBlockMax - sizeof(String) - 1;
static_assert(((internal::kSmallClasses - 1) << 3) + 7 <= UINT8_MAX, "a class fits in the facts");

// Copies n >= 2 bytes; a short piece (a k-mer, a field of a line) as two overlapping words
// instead of a call to memcpy.
[[gnu::always_inline]] inline void CopyBytes(char* to, const char* from, size_t n) {
  auto copy = [&]<class W>(W) {
    W a, b;
    std::memcpy(&a, from, sizeof(W));
    std::memcpy(&b, from + n - sizeof(W), sizeof(W));
    std::memcpy(to, &a, sizeof(W));
    std::memcpy(to + n - sizeof(W), &b, sizeof(W));
  };
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy(uint64_t{});
  } else if (n >= 4) {
    copy(uint32_t{});
  } else {
    copy(uint16_t{});
  }
}

}  // namespace

[[gnu::always_inline]] inline Ref<String> String::MakeWithRoom(size_t n, size_t room,
                                                               uint8_t facts) {
  String* s;
  if (room <= kSmallString) {
    size_t k = internal::SmallClass(BlockBytes(room));
    s = new (AllocSmall(BlockBytes(room))) String(n);
    s->facts_.store(static_cast<uint8_t>(facts | kPooled | (k << kClassShift)),
                    std::memory_order_relaxed);
  } else {
    if (room > SIZE_MAX - sizeof(String) - 1) throw std::bad_alloc();
    s = new (::operator new(BlockBytes(room))) String(n);
    if (facts) s->facts_.store(facts, std::memory_order_relaxed);
  }
  s->mutableData()[n] = '\0';
  return Ref<String>(s);
}

Ref<String> String::MakeUninitialized(size_t n) { return MakeWithRoom(n, n); }

void String::operator delete(String* s, std::destroying_delete_t) noexcept {
  uint8_t facts = s->facts_.load(std::memory_order_relaxed);
  s->~String();
  if (facts & kPooled) {
    FreeSmall(s, PooledBytes(facts));
  } else {
    ::operator delete(s);
  }
}

// The shared strings of length 0 and 1 (index 128 is the empty one): made on first use, each
// holding one reference of its own, so they are never freed.
std::atomic<String*> internal::gShortStrings[129];

namespace {
std::atomic<String*>* const gShort = internal::gShortStrings;
}  // namespace

Ref<String> String::Make(std::string_view bytes) {
  if (bytes.size() <= 1) {
    size_t i = bytes.empty() ? 128 : static_cast<unsigned char>(bytes[0]);
    if (bytes.empty() || i < 128) {
      String* s = gShort[i].load(std::memory_order_acquire);
      if (!s) [[unlikely]] {
        Ref<String> made = MakeUninitialized(bytes.size());
        if (!bytes.empty()) made->mutableData()[0] = bytes[0];
        String* expected = nullptr;
        if (gShort[i].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
          s = made.leak();
        } else {
          s = expected;
        }
      }
      return Ref<String>(s);
    }
  }
  Ref<String> s = MakeUninitialized(bytes.size());
  if (bytes.size() >= 2) {
    CopyBytes(s->mutableData(), bytes.data(), bytes.size());
  } else if (!bytes.empty()) {
    s->mutableData()[0] = bytes[0];
  }
  return s;
}

Ref<String> String::AppendUnshared(std::string_view tail) {
  size_t need = size_ + tail.size();
  if (need < size_) throw std::bad_alloc();
  // The block's own size: a pooled block's class, else what the allocator handed out (it rounds
  // up; strings grown here have room to spare).
  uint8_t facts = facts_.load(std::memory_order_relaxed);
  size_t room = ((facts & kPooled) ? PooledBytes(facts) : malloc_usable_size(this)) -
                sizeof(String) - 1;
  if (need <= room) {
    if (!tail.empty()) std::memcpy(mutableData() + size_, tail.data(), tail.size());
    size_ = need;
    mutableData()[need] = '\0';
    hash_.store(0, std::memory_order_relaxed);
    // What is known of the bytes no longer holds; the block stays what it was.
    facts_.store(facts & ~(kAsciiKnown | kAscii), std::memory_order_relaxed);
    return Ref<String>(this);
  }
  size_t capacity = std::max<size_t>(need, 32);
  capacity = capacity > (SIZE_MAX - sizeof(String)) / 2 ? need : capacity * 2;
  return Concat(view(), tail, capacity);
}

Ref<String> String::Concat(std::string_view a, std::string_view b, size_t room) {
  size_t n = a.size() + b.size();
  if (n < a.size() || n > SIZE_MAX - sizeof(String) - 1) throw std::bad_alloc();
  size_t capacity = std::max(n, std::min(room, SIZE_MAX - sizeof(String) - 1));
  Ref<String> s = MakeWithRoom(n, capacity);
  if (!a.empty()) std::memcpy(s->mutableData(), a.data(), a.size());
  if (!b.empty()) std::memcpy(s->mutableData() + a.size(), b.data(), b.size());
  return s;
}

Ref<String> String::AsciiPiece(size_t pos, size_t n) const {
  if (n == 1) {
    // One character (a scanner's `s[i:i + 1]`): the shared string, once it is made.
    if (String* s = gShort[static_cast<unsigned char>(data()[pos])].load(std::memory_order_acquire)) {
      return Ref<String>(s);
    }
  }
  if (n <= 1) return Make(view().substr(pos, n));
  return Ref<String>::adopt(NewAsciiPiece(pos, n));
}

String* String::NewAsciiPiece(size_t pos, size_t n) const {
  Ref<String> s = MakeWithRoom(n, n, kAsciiKnown | kAscii);
  CopyBytes(s->mutableData(), data() + pos, n);
  return s.leak();
}

bool String::findAscii() const noexcept {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data());
  const unsigned char* end = p + size_;
  bool ascii = true;
  // Eight bytes at a time, then the rest.
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) {
      ascii = false;
      break;
    }
  }
  for (; ascii && p < end; ++p) {
    if (*p >= 0x80) ascii = false;
  }
  // Or'ed in: the pool bit is kept, and a racing finder writes the same bits.
  facts_.fetch_or(kAsciiKnown | (ascii ? kAscii : 0), std::memory_order_relaxed);
  return ascii;
}

uint64_t String::computeHash() const noexcept {
  uint64_t h = base::Fnv1a64(view());
  hash_.store(h, std::memory_order_relaxed);
  return h;
}

void String::InspectTo(std::string& out) const { out.append(data(), size_); }

Value MakeString(std::string_view bytes) { return Value(String::Make(bytes)); }

}  // namespace morvith::value
