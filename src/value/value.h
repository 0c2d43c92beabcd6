// The run-time value shared by the bytecode VM, the interpreter's library bridge and every
// library module: a 16-byte tagged `Value` (null, boolean, integer and float inline, everything
// else a counted heap `Object`) and the core heap types.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "value/object.h"
#include "value/small_alloc.h"
#include "value/spin_lock.h"

namespace morvith::value {

class String;
class Array;
class Map;
class Tuple;

class Value {
 public:
  // Tag values above kObject are free for engine-internal markers (an unwritten slot, say):
  // such values are copied as inline bits, print nothing and report the type "NULL".
  enum class Tag : uint8_t { kNull, kBoolean, kInteger, kFloat, kObject };

  constexpr Value() noexcept : tag_(Tag::kNull), i_(0) {}
  // Raw inline value (null, boolean or integer bits); for constant initialisation.
  constexpr Value(Tag t, int64_t bits) noexcept : tag_(t), i_(bits) {}
  static Value Boolean(bool b) noexcept { return Value(Tag::kBoolean, b ? 1 : 0); }
  static Value Integer(int64_t i) noexcept { return Value(Tag::kInteger, i); }
  static Value Float(double f) noexcept {
    Value v;
    v.tag_ = Tag::kFloat;
    v.f_ = f;
    return v;
  }
  // A null pointer gives the null value.
  [[gnu::always_inline]] explicit Value(Object* o) noexcept
      : tag_(o ? Tag::kObject : Tag::kNull), o_(o) {
    if (o) o->retain();
  }
  template <class T>
  Value(const Ref<T>& r) noexcept : Value(static_cast<Object*>(r.get())) {}
  template <class T>
  Value(Ref<T>&& r) noexcept {
    Object* o = r.leak();
    tag_ = o ? Tag::kObject : Tag::kNull;
    o_ = o;
  }

  // Copies, moves, resets and destruction are always inlined: the run loop is large enough
  // that the compiler would otherwise call them out of line on its hottest paths.
  [[gnu::always_inline]] Value(const Value& o) noexcept : tag_(o.tag_), i_(o.i_) {
    if (tag_ == Tag::kObject) o_->retain();
  }
  [[gnu::always_inline]] Value(Value&& o) noexcept : tag_(o.tag_), i_(o.i_) {
    o.tag_ = Tag::kNull;
  }
  [[gnu::always_inline]] Value& operator=(const Value& o) noexcept {
    if (o.tag_ == Tag::kObject) o.o_->retain();
    if (tag_ == Tag::kObject) o_->release();
    tag_ = o.tag_;
    i_ = o.i_;
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      if (tag_ == Tag::kObject) o_->release();
      tag_ = o.tag_;
      i_ = o.i_;
      o.tag_ = Tag::kNull;
    }
    return *this;
  }
  [[gnu::always_inline]] ~Value() {
    if (tag_ == Tag::kObject) o_->release();
  }
  // Makes this the null value, releasing a held object.
  [[gnu::always_inline]] void reset() noexcept {
    bool object = tag_ == Tag::kObject;
    Object* o = o_;
    tag_ = Tag::kNull;
    i_ = 0;
    if (object) o->release();
  }

  Tag tag() const noexcept { return tag_; }
  bool isNull() const noexcept { return tag_ == Tag::kNull; }
  bool isBoolean() const noexcept { return tag_ == Tag::kBoolean; }
  bool isInteger() const noexcept { return tag_ == Tag::kInteger; }
  bool isFloat() const noexcept { return tag_ == Tag::kFloat; }
  bool isObject() const noexcept { return tag_ == Tag::kObject; }

  // Unchecked reads; the tag must match.
  bool asBoolean() const noexcept { return i_ != 0; }
  int64_t asInteger() const noexcept { return i_; }
  double asFloat() const noexcept { return f_; }
  Object* asObject() const noexcept { return o_; }

  // The object's kind, kNone for inline values.
  ObjectKind kind() const noexcept { return tag_ == Tag::kObject ? o_->kind() : ObjectKind::kNone; }
  bool is(ObjectKind k) const noexcept { return tag_ == Tag::kObject && o_->kind() == k; }
  // The object as T when it is exactly of T's kind (T::kKind), else nullptr.
  template <class T>
  T* as() const noexcept {
    return is(T::kKind) ? static_cast<T*>(o_) : nullptr;
  }
  template <class T>
  Ref<T> ref() const noexcept {
    return Ref<T>(as<T>());
  }
  bool isString() const noexcept { return is(ObjectKind::kString); }
  bool isArray() const noexcept { return is(ObjectKind::kArray); }
  bool isMap() const noexcept { return is(ObjectKind::kMap); }
  bool isError() const noexcept { return is(ObjectKind::kError); }

  // The language's type name ("INTEGER", "ARRAY", ...).
  std::string_view Type() const;
  // The printed form.
  std::string Inspect() const;
  void InspectTo(std::string& out) const;

  // Same inline payload or same object (not language equality).
  bool identical(const Value& o) const noexcept { return tag_ == o.tag_ && i_ == o.i_; }

 private:
  Tag tag_;
  union {
    int64_t i_;
    double f_;
    Object* o_;
  };
};
static_assert(sizeof(Value) == 16);

inline void RefVisitor::operator()(const Value& v) {
  if (v.isObject()) visit(v.asObject());
}

// Constant-initialised, so they are usable from other files' start-up code.
inline constinit const Value NullValue{};
inline constinit const Value TrueValue{Value::Tag::kBoolean, 1};
inline constinit const Value FalseValue{Value::Tag::kBoolean, 0};

// ---- Hash keys -----------------------------------------------------------------------------

enum class HashKeyType : uint8_t { kInteger, kString, kBoolean };

// What addresses a map entry or a set element. Two different texts may share one FNV-1a value;
// containers therefore compare the stored key's bytes as well (see Map).
struct HashKey {
  HashKeyType type;
  uint64_t value;
  std::string_view TypeName() const;
  friend bool operator==(const HashKey&, const HashKey&) = default;
};

// What picks a key's bucket in the hash tables: the key's number mixed down to 32 bits. Integer
// keys are their own number, so every one of the 64 bits has to reach the result: keys that
// differ only in their high bits (j << 48) must not share a probe cluster. The high half is
// folded down before the multiply, and the product's high half after it.
inline uint32_t BucketHash(uint64_t number) noexcept {
  number ^= number >> 32;
  number *= 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(number ^ (number >> 32));
}

// Integers, strings and booleans are hashable; everything else is not. (Defined inline below,
// after String: every map lookup starts with them.)
bool Hashable(const Value& v) noexcept;
std::optional<HashKey> KeyOf(const Value& v) noexcept;
// The string hash key's number for bytes that are not (yet) a String object.
uint64_t StringHash(std::string_view bytes) noexcept;

// Two values are equal when their printed forms agree; scalars of one kind compare without
// building text.
bool InspectEqual(const Value& a, const Value& b);

// ---- String --------------------------------------------------------------------------------

// Immutable bytes with a lazily cached FNV-1a hash; one allocation holds header and bytes.
class String final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kString;

  // The empty string and every one-byte ASCII string are made once and shared (strings never
  // change, so no holder can tell); anything longer is a new string.
  static Ref<String> Make(std::string_view bytes);
  // Room for n bytes that the caller fills through mutableData() before sharing the string.
  static Ref<String> MakeUninitialized(size_t n);

  std::string_view view() const noexcept { return {data(), size_}; }
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  char* mutableData() noexcept { return reinterpret_cast<char*>(this + 1); }
  size_t size() const noexcept { return size_; }
  uint64_t hash() const noexcept {
    // 0 means "not computed yet"; a text that really hashes to 0 is merely recomputed.
    uint64_t h = hash_.load(std::memory_order_relaxed);
    if (h != 0) [[likely]] return h;
    return computeHash();
  }
  // The hash when it has been computed, else 0 (for look-ups that must not call out).
  uint64_t cachedHash() const noexcept { return hash_.load(std::memory_order_relaxed); }
  // For the engines' `s = s + t`: this string followed by `tail`, for a string that no holder
  // but the caller's own can see (the caller replaces those with the result). The bytes go in
  // place when the allocation has room; otherwise the result is a new string with room to grow
  // by as much again, so a loop of appends copies each byte a bounded number of times.
  Ref<String> AppendUnshared(std::string_view tail);
  // `a` followed by `b`, in an allocation with room for `room` bytes when that is more: the
  // first step of a chain of concatenations, whose later steps then append in place.
  static Ref<String> Concat(std::string_view a, std::string_view b, size_t room = 0);
  // The n bytes from pos of an ASCII string (the caller checks the range), itself known to be
  // ASCII: a slice of a slice never looks at its bytes again.
  Ref<String> AsciiPiece(size_t pos, size_t n) const;
  // AsciiPiece for n >= 2, as a new string the caller owns the one reference to (a plain
  // pointer comes back in a register: a scanner slices on every step).
  String* NewAsciiPiece(size_t pos, size_t n) const;
  // Whether the bytes are known to be ASCII (ascii() has been asked, or the string was made so):
  // for quick paths that must not call out.
  bool knownAscii() const noexcept {
    return (facts_.load(std::memory_order_relaxed) & (kAsciiKnown | kAscii)) ==
           (kAsciiKnown | kAscii);
  }
  // Whether every byte is below 0x80 (so bytes and characters coincide); found out once.
  bool ascii() const noexcept {
    uint8_t f = facts_.load(std::memory_order_relaxed);
    if (f & kAsciiKnown) [[likely]] return f & kAscii;
    return findAscii();
  }

  std::string_view Type() const override { return "STRING"; }
  void InspectTo(std::string& out) const override;

  // Short strings made by MakeUninitialized take their blocks from, and give them back to, the
  // per-thread small-block cache (value/small_alloc.h); the others are freed as allocated.
  static void operator delete(String* s, std::destroying_delete_t) noexcept;

 private:
  explicit String(size_t n) noexcept : Object(kKind), size_(n) {}
  // kPooled: the block came from the small-block cache, of the class in the bits from
  // kClassShift up (a string made with room to grow has a larger block than its bytes need),
  // and goes back to it when freed; growing in place keeps the block and its class.
  static constexpr uint8_t kAsciiKnown = 1, kAscii = 2, kPooled = 4, kClassShift = 3;
  static constexpr size_t PooledBytes(uint8_t facts) noexcept {
    return 16 * static_cast<size_t>(facts >> kClassShift) + 8;
  }
  // Room for n bytes in a block with room for `room` >= n (see AppendUnshared), with `facts`
  // (what is known of the bytes) already set.
  static Ref<String> MakeWithRoom(size_t n, size_t room, uint8_t facts = 0);
  bool findAscii() const noexcept;
  uint64_t computeHash() const noexcept;
  size_t size_;
  mutable std::atomic<uint64_t> hash_{0};
};

inline bool Hashable(const Value& v) noexcept {
  return v.isInteger() || v.isBoolean() || v.isString();
}

inline std::optional<HashKey> KeyOf(const Value& v) noexcept {
  switch (v.tag()) {
    case Value::Tag::kInteger:
      return HashKey{HashKeyType::kInteger, static_cast<uint64_t>(v.asInteger())};
    case Value::Tag::kBoolean:
      return HashKey{HashKeyType::kBoolean, v.asBoolean() ? 1u : 0u};
    case Value::Tag::kObject:
      if (const String* s = v.as<String>()) return HashKey{HashKeyType::kString, s->hash()};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Value MakeString(std::string_view bytes);

// ---- Error and ErrorValue ------------------------------------------------------------------

// Returned as a whole result it stops the run; printed "ERROR: " + message.
class Error final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kError;
  explicit Error(std::string message) : Object(kKind), message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  std::string_view Type() const override { return "ERROR"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string message_;
};

// An ordinary error value scripts test; printed as the bare message.
class ErrorValue final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kErrorValue;
  explicit ErrorValue(std::string message) : Object(kKind), message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  std::string_view Type() const override { return "ERROR_VALUE"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string message_;
};

Value MakeError(std::string message);
Value MakeErrorValue(std::string message);

// ---- Tuple ---------------------------------------------------------------------------------

// A multiple result; header and elements are one allocation.
class Tuple final : public Traced<Object> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kTuple;

  static Ref<Tuple> Make(size_t n);  // n null elements
  static Ref<Tuple> Make(std::span<const Value> elements);
  static Ref<Tuple> Make(std::initializer_list<Value> elements);
  ~Tuple() override;

  // Keeps a dying pair (held only by `v`) as this thread's spare for the next Make(2): its
  // elements are dropped now, and `v` is left null. Returns false, leaving `v` as it was, for
  // anything else (or while several threads run).
  static bool Recycle(Value& v) noexcept;
  // The pair (first, null): this thread's spare when there is one (a library call's result).
  [[gnu::always_inline]] static inline Value Pair(Value&& first);

  std::span<Value> Elements() noexcept { return {items(), size_}; }
  std::span<const Value> Elements() const noexcept { return {items(), size_}; }
  size_t size() const noexcept { return size_; }
  Value& operator[](size_t i) noexcept { return items()[i]; }
  const Value& operator[](size_t i) const noexcept { return items()[i]; }

  std::string_view Type() const override { return "TUPLE"; }
  void InspectTo(std::string& out) const override;
  void VisitRefs(RefVisitor& visit) const override;
  void ClearRefs() override;

  // Tuples are blocks of the small-block cache.
  static void operator delete(Tuple* t, std::destroying_delete_t) noexcept;

 private:
  explicit Tuple(size_t n) noexcept;
  Value* items() const noexcept { return reinterpret_cast<Value*>(const_cast<Tuple*>(this) + 1); }
  size_t size_;
};
static_assert(sizeof(Tuple) % alignof(Value) == 0);

namespace internal {
// The spare pair (see Tuple::Recycle): one reference, null elements.
inline thread_local constinit Tuple* tSparePair = nullptr;
Value NewPair(Value&& first);
}  // namespace internal

inline Value Tuple::Pair(Value&& first) {
  Tuple* t = internal::tSparePair;
  if (t) [[likely]] {
    internal::tSparePair = nullptr;
    new (t->items()) Value(std::move(first));
    return Value(Ref<Tuple>::adopt(t));
  }
  return internal::NewPair(std::move(first));
}

Value MakeTuple(std::initializer_list<Value> elements);

// ---- Element storage -----------------------------------------------------------------------

// The elements of an array: a vector of values (the subset of std::vector's interface the
// engines and modules use) whose block comes from malloc and grows by realloc, or, while it
// has room for a few values only, from the small-block cache (value/small_alloc.h). A big array
// therefore grows where it stands: the allocator extends the block or moves its pages, and its
// elements are neither copied nor faulted in again. Values are moved between blocks by their
// bits, which is sound because nothing outside a block points at its slots across a growth.
class ElementVector {
 public:
  using value_type = Value;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = Value&;
  using const_reference = const Value&;
  using pointer = Value*;
  using const_pointer = const Value*;
  using iterator = Value*;
  using const_iterator = const Value*;

  ElementVector() noexcept = default;
  explicit ElementVector(std::vector<Value>&& v);
  ElementVector(const ElementVector& o) : ElementVector(o.begin(), o.end()) {}
  ElementVector(ElementVector&& o) noexcept
      : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  ElementVector(const Value* first, const Value* last);
  ElementVector& operator=(const ElementVector& o);
  ElementVector& operator=(ElementVector&& o) noexcept {
    ElementVector(std::move(o)).swap(*this);
    return *this;
  }
  ElementVector& operator=(std::vector<Value>&& v) { return *this = ElementVector(std::move(v)); }
  ~ElementVector();

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_t capacity() const noexcept { return capacity_; }
  Value* data() noexcept { return data_; }
  const Value* data() const noexcept { return data_; }
  Value* begin() noexcept { return data_; }
  Value* end() noexcept { return data_ + size_; }
  const Value* begin() const noexcept { return data_; }
  const Value* end() const noexcept { return data_ + size_; }
  const Value* cbegin() const noexcept { return data_; }
  const Value* cend() const noexcept { return data_ + size_; }
  Value& operator[](size_t i) noexcept { return data_[i]; }
  const Value& operator[](size_t i) const noexcept { return data_[i]; }
  Value& front() noexcept { return data_[0]; }
  const Value& front() const noexcept { return data_[0]; }
  Value& back() noexcept { return data_[size_ - 1]; }
  const Value& back() const noexcept { return data_[size_ - 1]; }
  operator std::span<Value>() noexcept { return {data_, size_}; }
  operator std::span<const Value>() const noexcept { return {data_, size_}; }

  // A copy as a standard vector.
  operator std::vector<Value>() const { return std::vector<Value>(begin(), end()); }

  // Room for exactly n elements when n is more than the room; throws std::bad_alloc.
  void reserve(size_t n) {
    if (n > capacity_) reallocate(n);
  }
  void shrink_to_fit();
  void clear() noexcept;
  void swap(ElementVector& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

  [[gnu::always_inline]] void push_back(const Value& v) { emplace_back(v); }
  [[gnu::always_inline]] void push_back(Value&& v) { emplace_back(std::move(v)); }
  template <class... A>
  [[gnu::always_inline]] Value& emplace_back(A&&... a) {
    // A full vector makes the value first: the arguments may be among its own elements.
    if (size_ == capacity_) [[unlikely]] return growAndAppend(Value(std::forward<A>(a)...));
    return *new (data_ + size_++) Value(std::forward<A>(a)...);
  }
  void pop_back() noexcept { data_[--size_].~Value(); }
  void resize(size_t n) { resize(n, Value()); }
  void resize(size_t n, Value v);

  Value* insert(const Value* pos, Value v);
  // Inserts the values of [first, last), which must not lie in this vector.
  template <class It>
  Value* insert(const Value* pos, It first, It last) {
    size_t at = static_cast<size_t>(pos - data_);
    size_t n = static_cast<size_t>(std::distance(first, last));
    Value* gap = openGap(at, n);
    for (size_t i = 0; i < n; ++i, ++first) new (gap + i) Value(*first);
    return gap;
  }
  Value* erase(const Value* pos) { return erase(pos, pos + 1); }
  Value* erase(const Value* first, const Value* last) noexcept;
  template <class It>
  void assign(It first, It last) {
    clear();
    insert(end(), first, last);
  }

 private:
  // Room for `extra` more elements by the standard vector's rule (the size again, or the
  // extra when larger); throws std::bad_alloc.
  void growBy(size_t extra);
  Value& growAndAppend(Value v);
  void reallocate(size_t room);
  // Moves the elements from `at` on `n` slots up (room made as growBy does) and returns the
  // first slot of the gap, which holds no value.
  Value* openGap(size_t at, size_t n);

  Value* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// ---- Array ---------------------------------------------------------------------------------

// The language's growable array. Room (the reserved capacity) follows a fixed growth policy:
// one insertion into a full array doubles it (16 from empty); n insertions double until they fit.
class Array final : public Traced<Object> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kArray;
  // Largest room a script may ask for through Reserve or a constructor (16M elements); larger
  // requests are errors rather than allocation failures. Growth by insertion is not limited.
  static constexpr int64_t kMaxRoom = int64_t{1} << 24;

  Array() noexcept : Traced(kKind) { Track(); }
  // The record itself (not its elements) comes from the small-block cache.
  static void* operator new(size_t bytes) { return AllocSmall(bytes); }
  static void operator delete(void* p, size_t bytes) noexcept { FreeSmall(p, bytes); }
  explicit Array(ElementVector elements) noexcept : Traced(kKind), elements_(std::move(elements)) {
    Track();
  }
  explicit Array(std::vector<Value> elements) : Array(ElementVector(std::move(elements))) {}

  // Room n (0 when negative; capped at kMaxRoom, the room being only a size hint).
  static Ref<Array> NewArrayWithCapacity(int64_t n);

  // Direct element access for the engines and library modules.
  ElementVector& Elements() noexcept { return elements_; }
  const ElementVector& Elements() const noexcept { return elements_; }
  int64_t room() const noexcept { return static_cast<int64_t>(elements_.capacity()); }

  // NullValue, or an Error when n exceeds kMaxRoom.
  Value Reserve(int64_t n);
  void Shrink();
  Value InsertAt(int64_t index, Value v);
  Value RemoveAt(int64_t index);
  int64_t IndexOf(const Value& v) const;
  int64_t LastIndexOf(const Value& v) const;
  void Reverse();
  int64_t Size() const noexcept { return static_cast<int64_t>(elements_.size()); }
  bool IsEmpty() const noexcept { return elements_.empty(); }
  void Clear() noexcept { elements_.clear(); }
  Ref<Array> ToArray() const;
  Value InsertAllAt(int64_t index, const Array* other);
  Value RemoveRange(int64_t start, int64_t end);
  void AddAll(const Array* other);
  bool ContainsAll(const Array* other) const;
  // Appends one element under the one-element growth rule.
  void Append(Value v);

  std::string_view Type() const override { return "ARRAY"; }
  void InspectTo(std::string& out) const override;
  void VisitRefs(RefVisitor& visit) const override;
  void ClearRefs() override;

  // The light lock that guards the contents once tasks run (value/concurrency.h); unused,
  // and never taken, while the process is single-threaded.
  SpinSharedMutex& accessLock() const noexcept { return access_; }

 private:
  void growFor(size_t extra);
  ElementVector elements_;
  mutable SpinSharedMutex access_;
};

Value MakeArray(std::vector<Value> elements);

// Offers the untouched room of a large element vector (8 MB and more) to the kernel for huge
// pages: random access into a big array then misses the TLB far less. Call it right after
// reserving, before the elements are written.
void AdviseHugePages(ElementVector& elements) noexcept;

// ---- Map -----------------------------------------------------------------------------------

// One slot of a map: the value and the bits of the key as last stored (an integer, a boolean's 0
// or 1, or a String the map holds a reference to); the map keeps the key's kind (Map::keyKind).
// A removed entry's value carries the marker tag Map::kRemovedTag. The key's hash is not kept here: integer
// keys are their own hash and strings cache theirs.
struct MapEntry {
  Value value;
  uint64_t key;
};
static_assert(sizeof(MapEntry) == 24);

// Hash map in insertion order. The hash key picks the bucket; entries compare by key type and
// key bytes, so two texts with one FNV-1a value stay two entries. `loadFactor` and `threshold`
// are kept as the observable sizing bookkeeping; the table itself grows geometrically, so no
// sequence of operations is quadratic.
class Map final : public Traced<Object> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kMap;
  static constexpr int64_t kMaxRoom = Array::kMaxRoom;
  // The record itself (not its entries) comes from the small-block cache.
  static void* operator new(size_t bytes) { return AllocSmall(bytes); }
  static void operator delete(void* p, size_t bytes) noexcept { FreeSmall(p, bytes); }

  // A map built directly (literals, library records): loadFactor 0, threshold 0.
  Map() noexcept : Traced(kKind) { Track(); }
  ~Map() override;

  static Ref<Map> NewMap();
  static Ref<Map> NewMapWithCapacity(int64_t n);

  // NullValue, or an Error for a key that is not hashable.
  Value Set(const Value& key, Value value);
  Value Get(const Value& key) const;
  bool ContainsKey(const Value& key) const;
  bool ContainsValue(const Value& value) const;
  Ref<Array> Keys() const;
  Ref<Array> Values() const;
  Ref<Array> Entries() const;
  Value Remove(const Value& key);
  void Merge(const Map& other);
  // NullValue, or an Error when n exceeds kMaxRoom.
  Value Reserve(int64_t n);
  int64_t Size() const noexcept { return static_cast<int64_t>(count_); }
  bool IsEmpty() const noexcept { return count_ == 0; }
  void Clear();

  // Stores without the sizing bookkeeping (what literals and index assignment do); false when
  // the key is not hashable.
  bool Store(const Value& key, Value value);
  // Fills a map that has no entry yet from `n` pairs of hashable keys and values at `pairs`
  // (key, value, key, value ...), moving the values out: what a literal or a decoded object
  // holds. A key met again keeps its first place; with `laterWins` it takes the later value and
  // key object (as Store does), else the first pair stays as it is. A string key whose hash was
  // not seen before in the run is appended without a search.
  void StorePairs(Value* pairs, size_t n, bool laterWins);
  // The stored value, or nullptr.
  const Value* Find(const Value& key) const;
  Value* Find(const Value& key);
  const Value* FindString(std::string_view key) const;
  void SetString(std::string_view key, Value value);

  double loadFactor() const noexcept { return loadFactor_; }
  int64_t threshold() const noexcept { return threshold_; }

  // Find for the engines' runs of accesses to one key (`if m.has(k) { m[k] = m[k] + 1 }`,
  // `c := m[w]; m[w] = c + 1`), only while no other thread can reach the map (the caller has
  // made sure): a string or integer key is noted with the slot it was found in, or with its
  // absence, and FindNoted and StoreNoted of the same key object (the same integer) then go to
  // the entry, or insert, without a probe. A noted string stays alive (held by the note or by
  // its entry), so the same object is the same text; every change that removes or moves an
  // entry, or adds one, drops what no longer holds.
  const Value* FindNoting(const Value& key);
  Value* FindNoted(const Value& key);
  // Store for a hashable key (false for another, with nothing stored).
  bool StoreNoted(const Value& key, const Value& value);

  // The value of the live entry in `slot` when its key is `key` itself (the very string a string
  // key was stored as, or the same integer): what Find gives for key, without the look-up.
  // nullptr when the slot holds anything else, and a look-up must decide. Keys() lists the
  // keys in slot order, so a key's position there is its slot while no entry before it had
  // been removed when the keys were listed.
  const Value* entryAtSlot(size_t slot, const Value& key) const noexcept {
    if (slot >= entries_.size()) return nullptr;
    const MapEntry& e = entries_[slot];
    if (removed(e)) return nullptr;
    uint8_t kind = keyKind(slot);
    if (key.isInteger()) {
      if (kind != static_cast<uint8_t>(HashKeyType::kInteger)) return nullptr;
    } else if (!key.isObject() || kind != static_cast<uint8_t>(HashKeyType::kString)) {
      return nullptr;
    }
    uint64_t bits = key.isObject() ? reinterpret_cast<uint64_t>(key.asObject())
                                   : static_cast<uint64_t>(key.asInteger());
    return e.key == bits ? &e.value : nullptr;
  }

  // Live entries in insertion order. Slots may hold removed entries; iterating by slot index
  // stays safe while the map changes underneath.
  size_t slotCount() const noexcept { return entries_.size(); }
  bool slotLive(size_t i) const noexcept { return !removed(entries_[i]); }
  // The key of a live slot (null for a removed one).
  Value slotKey(size_t i) const noexcept;
  const Value& slotValue(size_t i) const noexcept { return entries_[i].value; }
  template <class F>
  void forEach(F&& f) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const MapEntry& e = entries_[i];
      if (removed(e)) continue;
      KeyView k(keyKind(i), e.key);
      f(k.get(), e.value);
    }
  }

  std::string_view Type() const override { return "MAP"; }
  void InspectTo(std::string& out) const override;
  void VisitRefs(RefVisitor& visit) const override;
  void ClearRefs() override;

  // The light lock that guards the contents once tasks run (value/concurrency.h); unused,
  // and never taken, while the process is single-threaded.
  SpinSharedMutex& accessLock() const noexcept { return access_; }

 private:
  // The tag of a removed slot's value: a marker, never handed out (the engines' own markers
  // use small numbers).
  static constexpr Value::Tag kRemovedTag = static_cast<Value::Tag>(0xf0);
  static bool removed(const MapEntry& e) noexcept { return e.value.tag() == kRemovedTag; }
  // Key kinds are HashKeyType numbers; keyMode_ is one of them while every key stored so far
  // had that kind (no per-slot kinds are kept then), kKeysMixed once kinds_ holds one per slot.
  static constexpr uint8_t kKeysMixed = 3;
  static constexpr uint8_t kKeysNone = 4;
  uint8_t keyKind(size_t slot) const noexcept {
    return keyMode_ == kKeysMixed ? kinds_[slot] : keyMode_;
  }
  // A key as a Value that borrows the map's reference to a string key: valid while the slot
  // holds the key, never released.
  class KeyView {
   public:
    KeyView(uint8_t kind, uint64_t bits) noexcept {
      Value::Tag tag = kind == static_cast<uint8_t>(HashKeyType::kInteger) ? Value::Tag::kInteger
                       : kind == static_cast<uint8_t>(HashKeyType::kString) ? Value::Tag::kObject
                                                                              : Value::Tag::kBoolean;
      new (raw_) Value(tag, static_cast<int64_t>(bits));
    }
    const Value& get() const noexcept { return *std::launder(reinterpret_cast<const Value*>(raw_)); }

   private:
    alignas(Value) unsigned char raw_[sizeof(Value)];
  };

  int64_t findSlot(HashKeyType type, uint64_t hash, const Value& key) const;
  // What the note (noteTag_, noteBits_, noteSlot_) says besides a slot: the key is absent, or
  // nothing.
  static constexpr int64_t kNoteAbsent = -1;
  static constexpr int64_t kNoteNone = -2;
  // Drops the noted slot or absence (a string key stays held until another takes its place).
  void forgetNote() noexcept { noteSlot_ = kNoteNone; }
  // The noted slot or absence when `key` is the noted key (the same string object or the same
  // integer), else kNoteNone.
  int64_t notedSlotOf(const Value& key) const noexcept {
    // The payload read as bits: the number, or the object's address.
    return key.tag() == noteTag_ && static_cast<uint64_t>(key.asInteger()) == noteBits_
               ? noteSlot_
               : kNoteNone;
  }
  // Find for a key of another kind than every stored key's, or of several kinds.
  [[gnu::noinline]] const Value* findOther(const Value& key) const;
  // Find and FindNoting past their quick probes (which call nothing, so they save no
  // registers): the general look-up, and a string key's probe from bucket b on, where an entry
  // with the key's tag holds another string object.
  [[gnu::noinline]] const Value* findRest(const Value& key) const;
  [[gnu::noinline]] const Value* findStringFrom(uint32_t b, uint32_t tag, const String* k) const;
  [[gnu::noinline]] const Value* findNotingRest(const Value& key);
  // FindNoting's note of a string key found in `slot` as the very object stored there.
  [[gnu::noinline]] const Value* noteOwnKey(size_t slot);
  enum class Quick : uint8_t { kNone, kFound, kAbsent, kOther };
  [[gnu::always_inline]] inline Quick quickProbe(const Value& key, uint32_t& at,
                                                 uint32_t& tag) const;
  int64_t findStringSlot(uint64_t hash, std::string_view key) const;
  // The slot of the entry with `hash` whose key `same` accepts, or -1 (defined in map.cc).
  template <class Same>
  int64_t probe(uint64_t hash, Same same) const;
  void insertNew(const Value& key, HashKeyType kind, Value value, uint64_t hash);
  // Drops the references the live slots' string keys hold.
  static void releaseKeys(const std::vector<MapEntry>& entries, const std::vector<uint8_t>& kinds,
                          uint8_t mode) noexcept;
  void rebuildIndex(size_t buckets);
  void compact();
  void applyRebuildRule();
  // The index word of the entry in `slot` whose key hashes to `hash`.
  uint32_t bucketWord(uint64_t hash, size_t slot) const noexcept;

  std::vector<MapEntry> entries_;
  std::vector<uint8_t> kinds_;  // each slot's key kind, once keyMode_ is kKeysMixed
  // Open addressing over 32-bit words: the low slotBits_ bits hold the slot + 1 (0 empty, all
  // ones removed), the bits above them a tag from the key's hash (see map.cc).
  uint32_t* index_ = nullptr;
  uint32_t mask_ = 0;          // buckets - 1 when index_ is set
  uint32_t indexUsed_ = 0;     // non-empty buckets (live and tombstones)
  uint32_t slotMask_ = 0;      // (1 << slotBits_) - 1
  uint8_t bucketBits_ = 0;     // log2 of the bucket count
  uint8_t slotBits_ = 0;       // bucketBits_ + 2: room for every slot of the entry vector
  uint8_t keyMode_ = kKeysNone;
  // The tag of the noted key: kObject (noteBits_ is a String), kInteger (noteBits_ is the
  // number), or kRemovedTag while no key is noted.
  Value::Tag noteTag_ = kRemovedTag;
  // The note holds a reference to its string. A key found as the very object its entry keeps
  // is noted without one: the entry holds it, and every change that lets an entry's key go
  // (removal, another equal string stored in its place, compaction, clearing) first drops the
  // slot from the note, after which the address alone matches nothing.
  bool noteHeld_ = false;
  size_t count_ = 0;
  double loadFactor_ = 0;
  int64_t threshold_ = 0;
  // The key of the last FindNoting, and its slot, kNoteAbsent or kNoteNone.
  uint64_t noteBits_ = 0;
  int64_t noteSlot_ = kNoteNone;
  mutable SpinSharedMutex access_;
};

// ---- Struct --------------------------------------------------------------------------------

struct StructField {
  std::string name;
  Value value;
};

namespace internal {
// The field index each name constant was last found at, plus one (0: none), direct-mapped by
// the constant's address (see Struct::FieldIndex). Only the index is kept: a hint is checked
// against the field's name, so one left by another name costs a scan, never a wrong field.
// Indexes from kFieldHintLimit up are not remembered. Two bytes an entry: every thread's
// static storage holds the table, and the runtime clears that storage when each thread starts.
inline constexpr size_t kFieldHints = 256;
inline constexpr int64_t kFieldHintLimit = UINT16_MAX;
inline thread_local constinit uint16_t tFieldHints[kFieldHints]{};
// Field names are short: a byte loop beats a call to memcmp.
inline bool SameFieldName(const std::string& a, std::string_view b) noexcept {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}
}  // namespace internal

// What structs of one shape share: the type name and the field names in order. A layout never
// changes once made, so any thread may read it without a lock. Layouts are interned: one object
// per shape, numbered from 1 in the order the process first meets them, so engines can remember
// per access site which slot a field has. Numbered layouts live as long as the process; past
// kMaxLayouts shapes a layout is made per use, numbered 0, and freed with its last struct.
class StructLayout final : public RefCounted {
 public:
  static constexpr uint32_t kMaxLayouts = 8192;

  // The layout of `type` with the given distinct field names, in order.
  static Ref<StructLayout> Of(std::string_view type, std::span<const std::string_view> names);
  static Ref<StructLayout> Of(std::string_view type) { return Of(type, {}); }
  // The layout a struct literal names: `type` and the String values at names[0], names[2], ...
  // (`count` of them, distinct). The strings are remembered, so that a literal that passes the
  // same ones again is recognised by identity (see Matches).
  static Ref<StructLayout> OfLiteral(const String& type, const Value* names, size_t count);
  // The numbered layout `id`, or nullptr; no lock taken.
  static const StructLayout* Numbered(uint32_t id) noexcept {
    if (id == 0 || id > kMaxLayouts) return nullptr;
    return numbered_[id].load(std::memory_order_acquire);
  }

  const std::string& TypeName() const noexcept { return type_; }
  size_t FieldCount() const noexcept { return names_.size(); }
  const std::string& FieldName(size_t i) const noexcept { return names_[i]; }
  // 0 for a layout made past the limit.
  uint32_t Id() const noexcept { return id_; }
  // The field's index, or -1.
  int64_t IndexOf(std::string_view name) const noexcept;
  // This layout with the field `name` (not one of its fields) added last.
  Ref<StructLayout> With(std::string_view name) const;
  // Whether a literal of the type String `type` with the String values names[0], names[2], ...
  // (FieldCount() of them) has this layout.
  bool Matches(const Value& type, const Value* names) const noexcept {
    if (!SameString(typeString_.get(), type_, type)) return false;
    for (size_t i = 0; i < names_.size(); ++i)
      if (!SameString(nameStrings_[i], names_[i], names[2 * i])) return false;
    return true;
  }

 private:
  friend struct LayoutAccess;
  StructLayout() = default;
  static std::atomic<const StructLayout*> numbered_[kMaxLayouts + 1];
  // Whether v is the String `known` (when set) or another String holding `text`.
  static bool SameString(const String* known, const std::string& text, const Value& v) noexcept {
    if (!v.isObject()) return false;
    if (v.asObject() == known) return true;
    const auto* s = v.as<String>();
    return s && internal::SameFieldName(text, s->view());
  }

  std::string type_;
  std::vector<std::string> names_;
  uint32_t id_ = 0;
  // The strings of the literal this layout was first made for (numbered layouts only); they
  // stay referenced as long as the layout.
  Ref<String> typeString_;
  std::vector<const String*> nameStrings_;
  // For a layout past the limit made by With: the layout it widens.
  Ref<StructLayout> parent_;
};

// A named record of fields. The type name and field names are its layout's, shared with every
// struct of that shape; the struct holds the layout and its field values, stored right after
// it in the same allocation. A field added later (to a struct of its type that lacks it) moves
// the struct to the layout with that field, and its values to a separate block when the first
// one is full.
class Struct final : public Traced<Object> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kStruct;
  static constexpr uint32_t kMaxLayouts = StructLayout::kMaxLayouts;

  // A struct of the layout whose field values are null.
  static Ref<Struct> Make(Ref<StructLayout> layout);
  // A struct of the layout whose field values are moved from pairs[1], pairs[3], ... (a
  // literal's name-value pairs), or null when pairs is null.
  static Ref<Struct> MakeLiteral(const StructLayout& layout, Value* pairs);
  // A struct of the type with no fields.
  static Ref<Struct> Make(std::string_view typeName) { return Make(StructLayout::Of(typeName)); }
  // A struct with these fields, in order; of two fields of one name the first wins.
  static Ref<Struct> Make(std::string_view typeName, std::vector<StructField> fields);
  ~Struct() override;
  // Structs and their first values are blocks of the small-block cache. One whose values moved
  // to a block of their own no longer knows its first size: that block goes back to the general
  // allocator.
  static void operator delete(Struct* s, std::destroying_delete_t) noexcept;

  // The type name may be read without the struct's lock, even while a task adds a field: every
  // layout the struct has had, and so its type name, lives as long as the struct.
  const std::string& TypeName() const noexcept { return layout().TypeName(); }
  const StructLayout& Layout() const noexcept { return layout(); }
  size_t FieldCount() const noexcept { return count_; }
  const std::string& FieldName(size_t i) const noexcept { return layout().FieldName(i); }
  // The value of field i (< FieldCount()); replace it freely. Names and the number of fields
  // change only through SetField.
  Value& FieldValue(size_t i) noexcept { return values_[i]; }
  const Value& FieldValue(size_t i) const noexcept { return values_[i]; }
  // The field's value, or nullptr.
  Value* Field(std::string_view name) noexcept;
  const Value* Field(std::string_view name) const noexcept;
  // Replaces or adds the field.
  void SetField(std::string_view name, Value value);
  // The fields' names and values, in order.
  std::vector<StructField> FieldsCopy() const;
  // The index of the field named by the string `name`, or -1. The engines pass their name
  // constants: the last index found per name is remembered (per thread) and tried first, since
  // structs of one type share their field order. The hint is only used after the field's name
  // at that index is checked against `name`, so a stale or colliding entry costs a scan, never
  // a wrong field.
  int64_t FieldIndex(const String* name) const noexcept {
    // No hint (0) wraps round to a number past any field count.
    size_t i = size_t{internal::tFieldHints[(reinterpret_cast<uintptr_t>(name) >> 4) &
                                            (internal::kFieldHints - 1)]} - 1;
    if (i < count_ && internal::SameFieldName(layout().FieldName(i), name->view())) [[likely]] {
      return static_cast<int64_t>(i);
    }
    return fieldIndexSlow(name);
  }
  // The number of this struct's layout, 0 past the limit (such structs are served by name).
  // Changes when a field is added, which happens under the struct's write lock once tasks run.
  uint32_t LayoutId() const noexcept { return layoutId_; }

  std::string_view Type() const override { return "STRUCT"; }
  void InspectTo(std::string& out) const override;
  void VisitRefs(RefVisitor& visit) const override;
  void ClearRefs() override;

  // The light lock that guards the contents once tasks run (value/concurrency.h); unused,
  // and never taken, while the process is single-threaded.
  SpinSharedMutex& accessLock() const noexcept { return access_; }

 private:
  Struct(const StructLayout& layout, Value* values, uint32_t capacity) noexcept;
  int64_t fieldIndexSlow(const String* name) const noexcept;
  Value* inlineValues() noexcept { return reinterpret_cast<Value*>(this + 1); }
  const StructLayout& layout() const noexcept { return *layout_.load(std::memory_order_acquire); }

  // Counted only when it has no number: numbered layouts are never freed, and a layout made
  // past the limit holds the one it widens. Replaced (under the write lock once tasks run) when
  // a field is added; read atomically, since the type name is read without the lock.
  std::atomic<const StructLayout*> layout_;
  // The field values: right after this object, or a separate block once fields were added.
  Value* values_;
  uint32_t layoutId_;
  uint32_t count_;
  uint32_t capacity_;
  mutable SpinSharedMutex access_;
};
static_assert(sizeof(Struct) % alignof(Value) == 0);

// ---- Cell ----------------------------------------------------------------------------------

// A captured local variable shared by closures that may run on different task threads.
class Cell final : public Traced<Object> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kCell;
  Cell() : Traced(kKind) { Track(); }
  static void* operator new(size_t bytes) { return AllocSmall(bytes); }
  static void operator delete(void* p, size_t bytes) noexcept { FreeSmall(p, bytes); }
  explicit Cell(Value v) : Traced(kKind), value_(std::move(v)), held_(true) { Track(); }

  // The held value; null when nothing is held. Locked only once tasks run.
  Value Get() const {
    if (!ConcurrentUse()) [[likely]] return value_;
    return getLocked();
  }
  void Set(Value v);
  // Get and Set for a caller that has just seen ConcurrentUse() false (no lock, no copy).
  const Value& GetUnshared() const noexcept { return value_; }
  void SetUnshared(Value v) noexcept {
    Value old = std::exchange(value_, std::move(v));
    held_ = true;
  }

  std::string_view Type() const override { return "CELL"; }
  void InspectTo(std::string& out) const override;
  void VisitRefs(RefVisitor& visit) const override { visit(value_); }
  void ClearRefs() override { value_.reset(); }

 private:
  Value getLocked() const;
  mutable SpinSharedMutex mu_;
  Value value_;
  bool held_ = false;
};

// ---- BuiltinFunction and Module ------------------------------------------------------------

// Calling convention of every native function; a method receives its receiver first.
using NativeFn = std::function<Value(std::span<const Value>)>;

// A builtin's help text. It is held as given, points at a constant text, or is built by a
// function each time it is read: a library module's long help texts then cost nothing until
// someone reads them, and reading needs no lock when tasks share the function.
class DocText {
 public:
  using Builder = std::string (*)();
  DocText() = default;
  DocText(std::string text) : text_(std::move(text)) {}
  // A string literal is held without a copy.
  template <size_t N>
  DocText(const char (&literal)[N]) : constant_(literal) {}
  template <size_t N>
  DocText(char (&buffer)[N]) = delete;
  // A text that outlives every function holding it (a literal).
  static DocText Constant(std::string_view text) noexcept {
    DocText d;
    d.constant_ = text;
    return d;
  }
  // A text built on each read. Only functions get one: a module variable's getter keeps its
  // "Variable ..." text as given, which IsVariableGetter reads.
  static DocText Built(Builder build) noexcept {
    DocText d;
    d.build_ = build;
    return d;
  }

  std::string str() const {
    if (build_) return build_();
    if (!constant_.empty()) return std::string(constant_);
    return text_;
  }
  // The text when it is held, empty for a built one.
  std::string_view held() const noexcept {
    return constant_.empty() ? std::string_view(text_) : constant_;
  }

 private:
  std::string text_;
  std::string_view constant_;
  Builder build_ = nullptr;
};

class BuiltinFunction final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kBuiltinFunction;
  BuiltinFunction(std::string name, DocText doc, NativeFn fn)
      : Object(kKind), name_(std::move(name)), doc_(std::move(doc)), fn_(std::move(fn)) {}

  const std::string& Name() const noexcept { return name_; }
  std::string Doc() const { return doc_.str(); }
  const DocText& DocSource() const noexcept { return doc_; }
  // Whether this is a module variable's getter: its help text begins "Variable " and then
  // `qualified` (e.g. "math.Pi"), or anything when `qualified` is empty.
  bool IsVariableGetter(std::string_view qualified = {}) const noexcept {
    constexpr std::string_view kPrefix = "Variable ";
    std::string_view text = doc_.held();
    return text.starts_with(kPrefix) && text.substr(kPrefix.size()).starts_with(qualified);
  }
  const NativeFn& Fn() const noexcept { return fn_; }
  Value Call(std::span<const Value> args) const { return fn_(args); }
  // A function of one number whose result is the pair (float, null) may also give its float
  // form: called with an integer or float x, the builtin returns (FloatForm()(x), null), so the
  // engine can compute that without the call. nullptr for every other builtin.
  using FloatFn = double (*)(double);
  FloatFn FloatForm() const noexcept { return floatForm_; }
  void SetFloatForm(FloatFn f) noexcept { floatForm_ = f; }
  // Such a function that keeps an integer an integer (`math.Abs`) gives its int form too: called
  // with an integer x, it returns (IntForm()(x), null). nullptr when an integer is taken as a
  // float.
  using IntFn = int64_t (*)(int64_t);
  IntFn IntForm() const noexcept { return intForm_; }
  void SetIntForm(IntFn f) noexcept { intForm_ = f; }
  // The first element of the pair a function with a float form returns for the number x (an
  // integer or a float).
  Value NumberResult(const Value& x) const noexcept {
    if (x.isInteger() && intForm_) return Value::Integer(intForm_(x.asInteger()));
    return Value::Float(floatForm_(x.isFloat() ? x.asFloat() : static_cast<double>(x.asInteger())));
  }

  std::string_view Type() const override { return "BUILTIN"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string name_;
  DocText doc_;
  NativeFn fn_;
  FloatFn floatForm_ = nullptr;
  IntFn intForm_ = nullptr;
};

// Name -> builtin, kept in registration order; used for module functions and method tables.
class FunctionTable {
 public:
  void Add(std::string name, Ref<BuiltinFunction> fn);
  const BuiltinFunction* Find(std::string_view name) const noexcept;
  size_t size() const noexcept { return order_.size(); }
  // Entries in registration order.
  const std::vector<std::pair<std::string, Ref<BuiltinFunction>>>& entries() const noexcept {
    return order_;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::vector<std::pair<std::string, Ref<BuiltinFunction>>> order_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

// What an import binds: the module's name and its function table. Built once at start-up.
class Module final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kModule;
  explicit Module(std::string name) : Object(kKind), name_(std::move(name)) {}

  const std::string& Name() const noexcept { return name_; }
  FunctionTable& Functions() noexcept { return functions_; }
  const FunctionTable& Functions() const noexcept { return functions_; }
  // Adds a function whose Name is its key.
  void Add(std::string name, DocText doc, NativeFn fn, BuiltinFunction::FloatFn floatForm = nullptr,
           BuiltinFunction::IntFn intForm = nullptr);

  std::string_view Type() const override { return "MODULE"; }
  void InspectTo(std::string& out) const override;

 private:
  std::string name_;
  FunctionTable functions_;
};

}  // namespace morvith::value
