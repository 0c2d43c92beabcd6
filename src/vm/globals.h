// The flat global name space of a machine and of the task machines that share it. Every name a
// running unit mentions is interned once into a slot; instructions then reach the slot through a
// per-unit table, so no global read or write hashes a name. A slot that was never stored is
// invisible: the name space a script can observe holds only stored names.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "value/value.h"

namespace morvith::vm {

struct GlobalSlot {
  std::string name;
  uint32_t id = 0;
  bool defined = false;
  // Raised by every store, so a machine's function cache can tell that another machine sharing
  // the table replaced the value. While the table is shared it is written under the table's
  // lock, after the value, with an atomic release store, and a machine that keeps its own copy
  // of the value reads it without the lock (see StoredVersion); single-threaded code reads it
  // plainly.
  uint64_t version = 0;
  value::Value value;
};

class GlobalTable {
 public:
  // The slot of `name`, made (undefined) on first use. Addresses stay valid for the table's life.
  GlobalSlot* Intern(std::string_view name);
  // The slot of `name`, or nullptr when the name was never interned.
  GlobalSlot* Find(std::string_view name) const;

  // Reads and stores; lock-free while one thread uses the table.
  bool Read(const GlobalSlot* slot, value::Value& out) const {
    if (!shared_.load(std::memory_order_relaxed)) {
      if (!slot->defined) return false;
      out = slot->value;
      return true;
    }
    std::shared_lock lock(mu_);
    if (!slot->defined) return false;
    out = slot->value;
    return true;
  }
  void Store(GlobalSlot* slot, value::Value v) {
    if (!shared_.load(std::memory_order_relaxed)) {
      slot->value = std::move(v);
      slot->defined = true;
      ++slot->version;
      return;
    }
    value::Value old;
    {
      std::unique_lock lock(mu_);
      old = std::exchange(slot->value, std::move(v));
      slot->defined = true;
      Advance(slot);
    }
    // The old value is dropped outside the lock: its last release may run arbitrary destructors.
  }
  // Read and Version in one locked step.
  bool ReadVersioned(const GlobalSlot* slot, value::Value& out, uint64_t& version) const {
    if (!shared_.load(std::memory_order_relaxed)) {
      if (!slot->defined) return false;
      out = slot->value;
      version = slot->version;
      return true;
    }
    std::shared_lock lock(mu_);
    if (!slot->defined) return false;
    out = slot->value;
    version = slot->version;
    return true;
  }
  // The slot's version without the lock. Equal to the version a reader saw together with the value
  // under the lock, it tells that the slot still holds that value: a reader that kept its own
  // counted copy may use the copy (stores only raise the version, and raise it after the value).
  static uint64_t StoredVersion(const GlobalSlot* slot) {
    return __atomic_load_n(&slot->version, __ATOMIC_ACQUIRE);
  }
  uint64_t Version(const GlobalSlot* slot) const {
    if (!shared_.load(std::memory_order_relaxed)) return slot->version;
    std::shared_lock lock(mu_);
    return slot->version;
  }

  // Visits every stored global under the read lock (name, value).
  void ForEach(const std::function<void(const std::string&, const value::Value&)>& f) const;

  // Called before a second thread starts using the table; from then on every access locks.
  void MarkShared() { shared_.store(true, std::memory_order_seq_cst); }
  bool shared() const { return shared_.load(std::memory_order_relaxed); }

 private:
  // Raises a shared slot's version (under the lock) for readers that do not take the lock.
  static void Advance(GlobalSlot* slot) {
    __atomic_store_n(&slot->version, slot->version + 1, __ATOMIC_RELEASE);
  }
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  mutable std::shared_mutex mu_;
  std::atomic<bool> shared_{false};
  std::deque<GlobalSlot> slots_;
  std::unordered_map<std::string, GlobalSlot*, Hash, std::equal_to<>> index_;
};

}  // namespace morvith::vm
