// Cell: a captured variable guarded by its own reader-writer lock.
#include <mutex>
#include <shared_mutex>

#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

Value Cell::getLocked() const {
  std::shared_lock lock(mu_);
  return value_;
}

void Cell::Set(Value v) {
  Value old;
  if (!ConcurrentUse()) {
    old = std::exchange(value_, std::move(v));
    held_ = true;
    return;
  }
  {
    std::unique_lock lock(mu_);
    old = std::exchange(value_, std::move(v));
    held_ = true;
  }
  // `old` is released outside the lock: its destructor may run arbitrary object teardown.
}

void Cell::InspectTo(std::string& out) const {
  InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "<cell: ...>";
    return;
  }
  Value v;
  bool held;
  {
    std::shared_lock lock(mu_);
    v = value_;
    held = held_;
  }
  out += "<cell: ";
  if (held) {
    v.InspectTo(out);
  } else {
    out += "nil";
  }
  out += '>';
}

}  // namespace morvith::value
