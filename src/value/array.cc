// Array engine: growth policy, positional edits and printed-form searches.
#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include <sys/mman.h>

#include "value/concurrency.h"
#include "value/grow.h"
#include "value/printed_form_match.h"
#include "value/value.h"

namespace morvith::value {

namespace {

std::string outOfBounds(int64_t index, size_t size) {
  return "index " + std::to_string(index) + " out of bounds for array of size " +
         std::to_string(size);
}

// AdviseHugePages; a vector grown by doubling (`growing`) fills its room only in part, so the
// huge page holding the end of the room is left out: its unused tail is then not made resident.
void adviseHugePages(std::vector<Value>& elements, bool growing) noexcept {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  size_t bytes = elements.capacity() * sizeof(Value);
  if (bytes < 4 * kHuge) return;
  // Only the whole 2 MB pages inside the room; the advice is a hint and its failure harmless.
  uintptr_t begin = reinterpret_cast<uintptr_t>(elements.data());
  uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (growing && last > first) last -= kHuge;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void AdviseHugePages(std::vector<Value>& elements) noexcept { adviseHugePages(elements, false); }

void ReleasePages(const void* p, size_t bytes) noexcept {
  constexpr uintptr_t kPage = 4096;
  uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void GrowElements(std::vector<Value>& elements, size_t room) {
  GrowVector(elements, room, [](std::vector<Value>& grown) { adviseHugePages(grown, true); });
}

Ref<Array> Array::NewArrayWithCapacity(int64_t n) {
  Ref<Array> a = MakeRef<Array>();
  if (n > 0) {
    a->elements_.reserve(static_cast<size_t>(std::min(n, kMaxRoom)));
    AdviseHugePages(a->elements_);
  }
  return a;
}

void Array::growFor(size_t extra) {
  size_t need = elements_.size() + extra;
  size_t room = elements_.capacity();
  if (room >= need) return;
  size_t r = room == 0 ? 16 : room;
  while (r < need) r *= 2;
  GrowElements(elements_, r);
}

Value Array::Reserve(int64_t n) {
  if (n <= room()) return NullValue;
  if (n > kMaxRoom) {
    return MakeError("capacity " + std::to_string(n) + " exceeds the maximum of " +
                     std::to_string(kMaxRoom));
  }
  elements_.reserve(static_cast<size_t>(n));
  return NullValue;
}

void Array::Shrink() {
  if (elements_.size() < elements_.capacity()) elements_.shrink_to_fit();
}

void Array::Append(Value v) {
  growFor(1);
  elements_.push_back(std::move(v));
}

Value Array::InsertAt(int64_t index, Value v) {
  if (index < 0 || index > Size()) return MakeError(outOfBounds(index, elements_.size()));
  growFor(1);
  elements_.insert(elements_.begin() + index, std::move(v));
  return NullValue;
}

Value Array::RemoveAt(int64_t index) {
  if (index < 0 || index >= Size()) return MakeError(outOfBounds(index, elements_.size()));
  Value removed = std::move(elements_[index]);
  elements_.erase(elements_.begin() + index);
  return removed;
}

int64_t Array::IndexOf(const Value& v) const {
  InspectMatcher match(v);
  for (size_t i = 0; i < elements_.size(); ++i)
    if (match(elements_[i])) return static_cast<int64_t>(i);
  return -1;
}

int64_t Array::LastIndexOf(const Value& v) const {
  InspectMatcher match(v);
  for (size_t i = elements_.size(); i-- > 0;)
    if (match(elements_[i])) return static_cast<int64_t>(i);
  return -1;
}

void Array::Reverse() { std::reverse(elements_.begin(), elements_.end()); }

Ref<Array> Array::ToArray() const { return MakeRef<Array>(std::vector<Value>(elements_)); }

Value Array::InsertAllAt(int64_t index, const Array* other) {
  if (!other || other->elements_.empty()) return NullValue;
  if (index < 0 || index > Size()) return MakeError(outOfBounds(index, elements_.size()));
  // Copy first: other may be this array.
  std::vector<Value> incoming(other->elements_);
  growFor(incoming.size());
  elements_.insert(elements_.begin() + index, std::make_move_iterator(incoming.begin()),
                   std::make_move_iterator(incoming.end()));
  return NullValue;
}

Value Array::RemoveRange(int64_t start, int64_t end) {
  int64_t n = Size();
  if (start < 0 || end < 0 || start >= n || end >= n || end < start) {
    return MakeError("invalid range [" + std::to_string(start) + ", " + std::to_string(end) +
                     "] for array of size " + std::to_string(n));
  }
  std::vector<Value> removed;
  removed.reserve(static_cast<size_t>(end - start + 1));
  auto first = elements_.begin() + start;
  auto last = elements_.begin() + end + 1;
  removed.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  elements_.erase(first, last);
  return Value(MakeRef<Array>(std::move(removed)));
}

void Array::AddAll(const Array* other) {
  if (!other || other->elements_.empty()) return;
  size_t n = other->elements_.size();
  growFor(n);
  // Index-based so that adding an array to itself reads only the original elements.
  for (size_t i = 0; i < n; ++i) elements_.push_back(other->elements_[i]);
}

bool Array::ContainsAll(const Array* other) const {
  if (!other || other->elements_.empty()) return true;
  if (elements_.size() >= 100) {
    std::unordered_set<std::string> texts;
    texts.reserve(elements_.size());
    for (const Value& v : elements_) texts.insert(v.Inspect());
    for (const Value& v : other->elements_)
      if (!texts.contains(v.Inspect())) return false;
    return true;
  }
  for (const Value& v : other->elements_)
    if (IndexOf(v) < 0) return false;
  return true;
}

void Array::InspectTo(std::string& out) const {
  InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "[...]";
    return;
  }
  ReadAccess access(*this);  // a task may change the contents meanwhile
  out += '[';
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i) out += ", ";
    elements_[i].InspectTo(out);
  }
  out += ']';
}

Value MakeArray(std::vector<Value> elements) { return Value(MakeRef<Array>(std::move(elements))); }

void Array::VisitRefs(RefVisitor& visit) const {
  for (const Value& v : elements_) visit(v);
}

void Array::ClearRefs() {
  std::vector<Value> doomed = std::move(elements_);
  elements_.clear();
}

}  // namespace morvith::value
