/*
 * Finds, creates and enumerates global slots, taking the lock only once the table is marked
 * shared.
 */
#include "vm/globals.h"

namespace morvith::vm {

GlobalSlot* GlobalTable::Intern(std::string_view name) {
  if (GlobalSlot* s = Find(name)) return s;
  std::unique_lock lock(mu_, std::defer_lock);
  if (shared()) lock.lock();
  // Another thread may have interned the name after Find released its lock, so look again.
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  GlobalSlot& slot = slots_.emplace_back();
  slot.name = std::string(name);
  // Ids count up in insertion order: the first slot gets 0.
  slot.id = static_cast<uint32_t>(slots_.size() - 1);
  index_.emplace(slot.name, &slot);
  return &slot;
}

GlobalSlot* GlobalTable::Find(std::string_view name) const {
  std::shared_lock lock(mu_, std::defer_lock);
  if (shared()) lock.lock();
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

void GlobalTable::ForEach(
    const std::function<void(const std::string&, const value::Value&)>& f) const {
  // Values are copied so that f runs unlocked and may itself store or intern.
  std::vector<std::pair<const GlobalSlot*, value::Value>> snapshot;
  {
    std::shared_lock lock(mu_, std::defer_lock);
    if (shared()) lock.lock();
    for (const GlobalSlot& s : slots_) {
      if (s.defined) snapshot.emplace_back(&s, s.value);
    }
  }
  for (auto& [slot, v] : snapshot) f(slot->name, v);
}

}  // namespace morvith::vm
