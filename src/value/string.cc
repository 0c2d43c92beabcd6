// String: immutable bytes stored behind the header, with a cached FNV-1a hash.
#include <new>

#include "base/fnv.h"
#include "value/value.h"

namespace morvith::value {

Ref<String> String::MakeUninitialized(size_t n) {
  void* mem = ::operator new(sizeof(String) + n + 1);
  String* s = new (mem) String(n);
  s->mutableData()[n] = '\0';
  return Ref<String>(s);
}

Ref<String> String::Make(std::string_view bytes) {
  Ref<String> s = MakeUninitialized(bytes.size());
  if (!bytes.empty()) std::memcpy(s->mutableData(), bytes.data(), bytes.size());
  return s;
}

uint64_t String::hash() const noexcept {
  // 0 means "not computed yet"; a text that really hashes to 0 is merely recomputed.
  uint64_t h = hash_.load(std::memory_order_relaxed);
  if (h == 0) {
    h = base::Fnv1a64(view());
    hash_.store(h, std::memory_order_relaxed);
  }
  return h;
}

void String::InspectTo(std::string& out) const { out.append(data(), size_); }

Value MakeString(std::string_view bytes) { return Value(String::Make(bytes)); }

}  // namespace morvith::value
