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
  void retain() const noexcept {
    if (!ConcurrentUse()) [[likely]] {
      refs_.store(refs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return;
    }
    refs_.fetch_add(1, std::memory_order_relaxed);
  }
  void release() const noexcept {
    if (!ConcurrentUse()) [[likely]] {
      uint32_t n = refs_.load(std::memory_order_relaxed);
      if (n != 1) [[likely]] {
        refs_.store(n - 1, std::memory_order_relaxed);
        return;
      }
    }
    releaseShared();
  }
  uint32_t refCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

 private:
  // The atomic decrement, and the destruction of the last reference (kept out of line so the
  // inline fast paths stay small).
  void releaseShared() const noexcept;
  static void destroy(const RefCounted* object) noexcept;
  mutable std::atomic<uint32_t> refs_{0};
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

 private:
  ObjectKind kind_;
};

// Counted reference to a RefCounted T; null allowed.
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
