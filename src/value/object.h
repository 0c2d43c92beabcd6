// The heap side of the value model: reference-counted objects, their kind tags and `Ref<T>`.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "value/concurrency.h"

namespace morvith::value {

// Which concrete class an object is. The set is open: every subsystem that adds a heap kind
// either uses one of the reserved names below or asks NewObjectKind() for a fresh tag at start-up.
enum class ObjectKind : uint16_t {
  kNone = 0,
  // The value model's own kinds.
  kString,
  kArray,
  kMap,
  kTuple,
  kStruct,
  kCell,
  kError,
  kErrorValue,
  kBuiltinFunction,
  kModule,
  kDuration,
  kTask,
  kTaskGroup,
  kCancelToken,
  kExternalResource,
  kStringBuilder,
  // Kinds defined by the subsystems that own them.
  kTicker,
  kTimer,
  kCronJob,
  kMutex,
  kRWMutex,
  kUuid,
  kCompiledFunction,
  kClosure,
  kBoundMethod,
  // Collection wrappers.
  kEnhancedArray,
  kEnhancedMap,
  kStack,
  kQueue,
  kSet,
  kLinkedList,
  kBinarySearchTree,
  kTreeIterator,
  kConcurrentStack,
  kConcurrentQueue,
  kConcurrentSet,
  kConcurrentMap,
  kBulkResult,
  // Tags handed out by NewObjectKind() start here.
  kFirstDynamic = 1024,
};

// Hands out a kind tag no other class uses; call once per class, at start-up.
ObjectKind NewObjectKind();

class RefVisitor;
struct GcNode;
struct GcAccess;
class Value;

// Intrusive, thread-safe reference count. Releasing the last reference of an object whose
// destructor releases further objects never recurses deeply: nested releases are queued and
// drained by the outermost one, so a million nested arrays free without overflowing the stack.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  virtual ~RefCounted() = default;

  // While one thread runs (ConcurrentUse() false) the count is changed with plain loads and
  // stores: no other thread can touch it, and a locked read-modify-write on every value copy is
  // the interpreter's largest single cost. From the first task thread on, every change is atomic.
  // Always inlined: the run loop copies values on its hottest paths, where a call costs more
  // than the increment.
  [[gnu::always_inline]] void retain() const noexcept {
    if (!ConcurrentUse()) [[likely]] {
      refs_.store(refs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return;
    }
    // A pinned record's count is left alone: every thread calling the same function would
    // otherwise write the one cache line they all read.
    if (refs_.load(std::memory_order_relaxed) & kPinned) return;
    refs_.fetch_add(1, std::memory_order_relaxed);
  }
  [[gnu::always_inline]] void release() const noexcept {
    if (!ConcurrentUse()) [[likely]] {
      // Decremented first: the subtraction itself says whether the count reaches 0.
      uint32_t n = refs_.load(std::memory_order_relaxed) - 1;
      if (n != 0) [[likely]] {
        refs_.store(n, std::memory_order_relaxed);
        return;
      }
    }
    releaseShared();
  }
  // retain() and release() for a caller that has just seen ConcurrentUse() false, with nothing
  // in between that could start a thread: the count is changed without testing again.
  [[gnu::always_inline]] void retainUnshared() const noexcept {
    refs_.store(refs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  [[gnu::always_inline]] void releaseUnshared() const noexcept {
    uint32_t n = refs_.load(std::memory_order_relaxed) - 1;
    if (n != 0) [[likely]] {
      refs_.store(n, std::memory_order_relaxed);
      return;
    }
    releaseShared();
  }
  // releaseUnshared() for a caller that has seen the count above 1: never the last reference,
  // so nothing is called.
  [[gnu::always_inline]] void releaseUnsharedNotLast() const noexcept {
    refs_.store(refs_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  }
  uint32_t refCount() const noexcept { return refs_.load(std::memory_order_relaxed); }
  // Keeps the record for the rest of the process, as a reference that is never dropped would;
  // from then on concurrent threads do not count their references to it. For records that live
  // that long anyway and that many threads copy (the functions of loaded code, shared builtins).
  // Idempotent, and safe while other threads hold the record.
  void Pin() const noexcept { refs_.fetch_or(kPinned, std::memory_order_relaxed); }
  // The count read with acquire order: a holder that sees 1 also sees every change made by the
  // threads whose references were dropped before (their decrements release).
  uint32_t refCountAcquire() const noexcept { return refs_.load(std::memory_order_acquire); }

  // The cycle collector's view of a record (value/gc.h): the counted references it holds, and
  // how to drop them once the record is found to be unreachable garbage. Records that hold no
  // counted references keep these defaults; the others derive from Traced<Base>.
  virtual void VisitRefs(RefVisitor& visit) const { (void)visit; }
  virtual void ClearRefs() {}
  virtual GcNode* gcNode() const noexcept { return nullptr; }

 private:
  friend struct GcAccess;
  // The atomic decrement, and the destruction of the last reference (kept out of line so the
  // inline fast paths stay small).
  void releaseShared() const noexcept;
  static void destroy(const RefCounted* object) noexcept;
  // The count's top bit marks a pinned record; the bits below still count while one thread runs.
  static constexpr uint32_t kPinned = uint32_t{1} << 31;
  mutable std::atomic<uint32_t> refs_{0};
  // Set while the record is in the cycle collector's registry.
  mutable bool traced_ = false;
};

// Every run-time value that does not fit inline in a `Value`.
class Object : public RefCounted {
 public:
  explicit Object(ObjectKind kind) noexcept : kind_(kind) {}

  ObjectKind kind() const noexcept { return kind_; }

  // The language's type name, e.g. "ARRAY".
  virtual std::string_view Type() const = 0;
  // Appends the printed form. Containers use InspectGuard so self-containing values terminate.
  virtual void InspectTo(std::string& out) const = 0;
  std::string Inspect() const;

 protected:
  // A byte of the header a kind may use for facts about an immutable object that it learns
  // lazily (a string's "all ASCII"): it sits in what would be padding, so it costs no memory.
  mutable std::atomic<uint8_t> facts_{0};

 private:
  ObjectKind kind_;
};
static_assert(sizeof(Object) == 16);

// Counted reference to a RefCounted T; null allowed.
static_assert(sizeof(RefCounted) == 16);

template <class T>
class Ref {
 public:
  constexpr Ref() noexcept = default;
  constexpr Ref(std::nullptr_t) noexcept {}
  // Takes a new reference to p.
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->retain();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(static_cast<T*>(o.leak())) {}
  ~Ref() {
    if (p_) p_->release();
  }
  Ref& operator=(const Ref& o) noexcept {
    Ref(o).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref(std::move(o)).swap(*this);
    return *this;
  }

  // Wraps a pointer whose reference the caller already owns.
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Gives up ownership without releasing.
  T* leak() noexcept { return std::exchange(p_, nullptr); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// ---- Cycle collection (the collector itself is in value/gc.h) ----

// Where a traced record stands in the collector's registry, and its count during a collection.
struct GcNode {
  static constexpr uint32_t kUntracked = UINT32_MAX;
  uint32_t index = kUntracked;
  int32_t refs = 0;
};

// Receives the references a record reports from VisitRefs.
class RefVisitor {
 public:
  void operator()(const Value& v);  // value.h
  template <class T>
  void operator()(const Ref<T>& r) {
    if (r) visit(r.get());
  }

 protected:
  ~RefVisitor() = default;
  virtual void visit(const RefCounted* target) = 0;
};

// The collector's registry (gc.cc); used by Traced and RefCounted only.
struct GcAccess {
  static void Track(const RefCounted* object, GcNode* node) noexcept;
  static void Untrack(const RefCounted* object, GcNode* node) noexcept;
  static bool IsTraced(const RefCounted* object) noexcept { return object->traced_; }
};

template <class Base>
class Traced : public Base {
 public:
  GcNode* gcNode() const noexcept final { return &node_; }

 protected:
  using Base::Base;
  ~Traced() override {
    // Another thread's Untrack may move this record within the registry and rewrite its index
    // meanwhile (under the registry lock); only this thread ever marks it untracked, so the
    // unlocked test can see a stale index but never a false "untracked". Untrack reads again
    // under the lock.
    if (__atomic_load_n(&node_.index, __ATOMIC_RELAXED) != GcNode::kUntracked)
      GcAccess::Untrack(this, &node_);
  }
  // The last statement of every constructor of the derived kind.
  void Track() noexcept { GcAccess::Track(this, &node_); }

 private:
  mutable GcNode node_;
};

// Marks a container as being printed on this thread. A container that meets itself again while
// printing (or nests deeper than a fixed limit) sees cyclic() and prints "[...]"/"{...}" instead.
class InspectGuard {
 public:
  explicit InspectGuard(const Object* container) noexcept;
  ~InspectGuard();
  InspectGuard(const InspectGuard&) = delete;
  InspectGuard& operator=(const InspectGuard&) = delete;
  bool cyclic() const noexcept { return cyclic_; }

 private:
  bool cyclic_;
};

}  // namespace morvith::value
