// Array engine: growth policy, positional edits and printed-form searches.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <sys/mman.h>

#include "base/malloc_tuning.h"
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

// AdviseHugePages for the room past the elements held; a vector grown by doubling (`growing`)
// fills its room only in part, so the huge page holding the end of the room is left out: its
// unused tail is then not made resident.
void adviseHugePages(ElementVector& elements, bool growing) noexcept {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  size_t bytes = elements.capacity() * sizeof(Value);
  if (bytes < 4 * kHuge) return;
  // Only the whole 2 MB pages inside the room; the advice is a hint and its failure harmless.
  uintptr_t begin = reinterpret_cast<uintptr_t>(elements.data() + elements.size());
  uintptr_t end = reinterpret_cast<uintptr_t>(elements.data()) + bytes;
  uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  uintptr_t last = end & ~(kHuge - 1);
  if (growing && last > first) last -= kHuge;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The element blocks of short arrays (room for up to kSmallRoom values) come from the
// per-thread small-block cache: scripts make and drop such arrays by the million (pairs
// returned, rows of a few fields). Whether a block is one of them follows from the room alone,
// so it always goes back the way it came; it is never given to realloc or free.
constexpr size_t kSmallRoom = 16;
static_assert(internal::SmallClass(kSmallRoom * sizeof(Value)) < internal::kSmallClasses);

bool SmallRoom(size_t room) noexcept { return room != 0 && room <= kSmallRoom; }

void FreeBlock(Value* data, size_t room) noexcept {
  if (SmallRoom(room)) {
    FreeSmall(data, room * sizeof(Value));
  } else {
    std::free(data);
  }
}

}  // namespace

// ---- ElementVector ---------------------------------------------------------------------------

ElementVector::ElementVector(std::vector<Value>&& v) {
  reserve(v.size());
  // The values move by their bits; the vector's block is then freed without visiting them
  // (emptied in place first, so that its destructor has nothing left to do), as in GrowVector.
  if (!v.empty()) std::memcpy(static_cast<void*>(data_), v.data(), v.size() * sizeof(Value));
  size_ = v.size();
  Value* block = v.data();
  size_t room = v.capacity();
  new (&v) std::vector<Value>();
  std::allocator<Value>().deallocate(block, room);
}

ElementVector::ElementVector(const Value* first, const Value* last) {
  reserve(static_cast<size_t>(last - first));
  for (; first != last; ++first) new (data_ + size_++) Value(*first);
}

ElementVector& ElementVector::operator=(const ElementVector& o) {
  if (this != &o) ElementVector(o).swap(*this);
  return *this;
}

ElementVector::~ElementVector() {
  clear();
  FreeBlock(data_, capacity_);
}

void ElementVector::clear() noexcept {
  for (Value* p = data_; p != data_ + size_; ++p) p->~Value();
  size_ = 0;
}

void ElementVector::reallocate(size_t room) {
  if (room > SIZE_MAX / sizeof(Value)) throw std::bad_alloc();
  size_t had = capacity_ * sizeof(Value);
  size_t bytes = room * sizeof(Value);
  if (SmallRoom(room) || SmallRoom(capacity_)) {
    // Into, out of or between blocks of the cache: the values move by their bits.
    void* p = SmallRoom(room) ? AllocSmall(bytes) : std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(p, static_cast<const void*>(data_), size_ * sizeof(Value));
    FreeBlock(data_, capacity_);
    data_ = static_cast<Value*>(p);
    capacity_ = room;
    return;
  }
  if (had >= kReleasedBlockBytes && had < base::kOwnMappingBytes &&
      bytes >= base::kOwnMappingBytes) {
    // A large block leaving the heap for a mapping of its own would be copied whole while the
    // old block stays resident: it moves a stretch at a time instead, the pages of each
    // stretch going back to the system at once.
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    auto* to = static_cast<char*>(p);
    const auto* from = reinterpret_cast<const char*>(data_);
    size_t used = size_ * sizeof(Value);
    for (size_t done = 0; done < used;) {
      size_t next = std::min(done + kGrowStepBytes, used);
      std::memcpy(to + done, from + done, next - done);
      ReleasePages(from, next);
      done = next;
    }
    std::free(data_);
    data_ = static_cast<Value*>(p);
    capacity_ = room;
    return;
  }
  // The allocator keeps the block where it is when it can and otherwise moves its bytes (a
  // mapped block by moving its pages).
  void* p = std::realloc(static_cast<void*>(data_), bytes);
  if (!p) throw std::bad_alloc();
  data_ = static_cast<Value*>(p);
  capacity_ = room;
}

void ElementVector::growBy(size_t extra) {
  if (extra > SIZE_MAX / sizeof(Value) - size_) throw std::bad_alloc();
  reallocate(size_ + std::max(size_, extra));
}

Value& ElementVector::growAndAppend(Value v) {
  growBy(1);
  return *new (data_ + size_++) Value(std::move(v));
}

void ElementVector::shrink_to_fit() {
  if (size_ == capacity_) return;
  if (size_ == 0) {
    FreeBlock(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  reallocate(size_);
}

void ElementVector::resize(size_t n, Value v) {
  if (n <= size_) {
    erase(data_ + n, data_ + size_);
    return;
  }
  if (n > capacity_) growBy(n - size_);
  while (size_ < n) new (data_ + size_++) Value(v);
}

Value* ElementVector::openGap(size_t at, size_t n) {
  if (n > capacity_ - size_) growBy(n);
  Value* gap = data_ + at;
  if (at < size_) {
    std::memmove(static_cast<void*>(gap + n), static_cast<const void*>(gap),
                 (size_ - at) * sizeof(Value));
  }
  size_ += n;
  return gap;
}

Value* ElementVector::insert(const Value* pos, Value v) {
  Value* gap = openGap(static_cast<size_t>(pos - data_), 1);
  new (gap) Value(std::move(v));
  return gap;
}

Value* ElementVector::erase(const Value* first, const Value* last) noexcept {
  Value* from = data_ + (first - data_);
  Value* to = data_ + (last - data_);
  if (from == to) return from;
  Value* kept = std::move(to, end(), from);
  for (Value* p = kept; p != end(); ++p) p->~Value();
  size_ = static_cast<size_t>(kept - data_);
  return from;
}

// ---- Array -----------------------------------------------------------------------------------

void AdviseHugePages(ElementVector& elements) noexcept { adviseHugePages(elements, false); }

void ReleasePages(const void* p, size_t bytes) noexcept {
  constexpr uintptr_t kPage = 4096;
  uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void GrowElements(ElementVector& elements, size_t room) {
  elements.reserve(room);
  adviseHugePages(elements, true);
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

Ref<Array> Array::ToArray() const { return MakeRef<Array>(ElementVector(elements_)); }

Value Array::InsertAllAt(int64_t index, const Array* other) {
  if (!other || other->elements_.empty()) return NullValue;
  if (index < 0 || index > Size()) return MakeError(outOfBounds(index, elements_.size()));
  // Copy first: other may be this array.
  ElementVector incoming(other->elements_);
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
  ElementVector removed;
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
  ElementVector doomed = std::move(elements_);
  elements_.clear();
}

}  // namespace morvith::value
