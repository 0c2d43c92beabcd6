// Lock-guarded containers: one sequential engine behind one reader-writer lock. Reads run under
// the shared lock, changes under the exclusive one, a batch under a single acquisition. An
// operation on two containers takes both locks in one global order (ascending address) and a
// container's lock only once when both operands are the same container, so crossing calls
// (a.merge(b) against b.merge(a)) never deadlock.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace morvith::value::containers {

// Per engine: the printed name and how a snapshot is taken and printed. Specialised beside each
// concurrent form (concurrent_engines.h).
template <class E>
struct ConcurrentTraits;

template <class E>
class Concurrent final : public Traced<RefCounted> {
 public:
  using Engine = E;
  using Traits = ConcurrentTraits<E>;

  explicit Concurrent(Ref<E> engine) noexcept : engine_(std::move(engine)) { Track(); }
  // A ring through the guarded engine is cut at the engine.
  void VisitRefs(RefVisitor& visit) const override { visit(engine_); }

  // f(const E&) under the shared lock.
  template <class F>
  decltype(auto) Read(F&& f) const {
    std::shared_lock lock(mu_);
    return std::forward<F>(f)(static_cast<const E&>(*engine_));
  }
  // f(E&) under the exclusive lock.
  template <class F>
  decltype(auto) Write(F&& f) {
    std::unique_lock lock(mu_);
    return std::forward<F>(f)(*engine_);
  }

  // f(const E& a, const E& b) with both shared locks held, taken in the global order.
  template <class F>
  static decltype(auto) ReadBoth(const Concurrent& a, const Concurrent& b, F&& f) {
    if (&a == &b) {
      std::shared_lock lock(a.mu_);
      return std::forward<F>(f)(static_cast<const E&>(*a.engine_),
                                static_cast<const E&>(*a.engine_));
    }
    const Concurrent& first = Before(&a, &b) ? a : b;
    const Concurrent& second = &first == &a ? b : a;
    std::shared_lock lockFirst(first.mu_);
    std::shared_lock lockSecond(second.mu_);
    return std::forward<F>(f)(static_cast<const E&>(*a.engine_), static_cast<const E&>(*b.engine_));
  }

  // f(E& target, const E& source): the target exclusive, the source shared, in the global order;
  // the exclusive lock alone when both are one container.
  template <class F>
  static decltype(auto) WriteRead(Concurrent& target, const Concurrent& source, F&& f) {
    if (&target == &source) {
      std::unique_lock lock(target.mu_);
      return std::forward<F>(f)(*target.engine_, static_cast<const E&>(*target.engine_));
    }
    if (Before(&target, &source)) {
      std::unique_lock lockTarget(target.mu_);
      std::shared_lock lockSource(source.mu_);
      return std::forward<F>(f)(*target.engine_, static_cast<const E&>(*source.engine_));
    }
    std::shared_lock lockSource(source.mu_);
    std::unique_lock lockTarget(target.mu_);
    return std::forward<F>(f)(*target.engine_, static_cast<const E&>(*source.engine_));
  }

  // The global container order.
  static bool Before(const Concurrent* a, const Concurrent* b) noexcept {
    return std::less<const Concurrent*>{}(a, b);
  }

  // The container's name and contents. The contents are copied under the shared lock and
  // printed after it is released, so printing never holds a lock while elements (which may be
  // other guarded containers) print, and never takes locks outside the global order.
  void InspectTo(std::string& out) const {
    out += Traits::kName;
    InspectGuard guard(reinterpret_cast<const Object*>(this));
    if (guard.cyclic()) {
      out += Traits::kCyclic;
      return;
    }
    std::vector<Value> snapshot;
    Read([&](const E& e) { Traits::Snapshot(e, snapshot); });
    Traits::Print(snapshot, out);
  }

 private:
  mutable std::shared_mutex mu_;
  const Ref<E> engine_;
};

}  // namespace morvith::value::containers
