// Snapshots of the lock records, and the texts built from them.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/duration.h"
#include "base/timefmt.h"
#include "stdlib/modules/sync/sync.h"

namespace morvith::stdlib::modules::sync {
namespace {

using value::WallClock;

// A copy of the holder's record, so that text can be built after the record's lock is released.
// The first three fields are filled by position in snapshot() and in the RWMutex report, so their
// order matters.
struct Snapshot {
  bool held = false;
  std::string owner;
  WallClock::time_point lockTime{};
  int64_t heldForNs = 0;
  bool ownerCancelled = false;
};

// Adds the values that depend on the present moment. It runs while the caller still holds the
// record's lock, since ctx refers to the token inside the record. With no holder, the duration
// stays 0 and the cancelled flag false; a null ctx also counts as not cancelled.
Snapshot finish(Snapshot s, const value::Ref<value::CancelToken>& ctx) {
  if (s.held) {
    s.heldForNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now() - s.lockTime).count();
    s.ownerCancelled = ctx && ctx->Cancelled();
  }
  return s;
}

Snapshot snapshot(const value::Mutex& m) {
  std::shared_lock lock(m.Mu());
  const value::MutexState& st = m.State();
  return finish({st.locked, st.owner, st.lockTime}, st.ownerCtx);
}

// The local clock time of an instant as "15:04:05.000".
std::string clockTime(WallClock::time_point t) {
  // Splits the instant into whole seconds and the remaining nanoseconds: 1500000000 ns becomes 1 s
  // and 500000000 ns, which prints as ".500".
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  base::CivilTime c = base::LocalCivil(secs, static_cast<int>(ns % 1000000000));
  c.zoneName.clear();
  return base::FormatTime("15:04:05.000", c);
}

std::string ownerStatus(const Snapshot& s) { return s.ownerCancelled ? "CANCELLED" : "ACTIVE"; }

}  // namespace

// Takes the record's lock through snapshot(), so the caller must not hold m.Mu(). The state shown
// is read afresh and can differ from what the caller saw if another task acted in between.
std::string FormatMutexError(std::string_view operation, const value::Mutex& m,
                             std::string_view message) {
  Snapshot s = snapshot(m);
  std::vector<std::string> lines = {
      "Operation: " + std::string(operation), "Mutex ID: " + m.ID(),
      std::string("Current state: locked=") + (s.held ? "true" : "false")};
  // Owner details mean something only while the lock is held, so a free mutex gets just the
  // operation, ID and state lines.
  if (s.held) {
    lines.push_back("Owner: " + s.owner);
    lines.push_back("Lock duration: " + base::FormatDuration(s.heldForNs));
    lines.push_back("Owner task: " + ownerStatus(s));
  }
  std::string out(message);
  out += "\nDebug info:";
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

std::string DebugReport(const value::Mutex& m) {
  Snapshot s = snapshot(m);
  std::string out =
      "Mutex Debug Info:\n  ID: " + m.ID() + "\n  Locked: " + (s.held ? "true" : "false");
  if (s.held) {
    out += "\n  Owner: " + s.owner + "\n  Lock Time: " + clockTime(s.lockTime) +
           "\n  Duration: " + base::FormatDuration(s.heldForNs);
    out += "\n  Owner Status: " + ownerStatus(s);
  }
  return out;
}

// Readers and writer are copied under one hold of the record's lock, so the read total and the
// per-task counts in the report belong to the same moment. Formatting and sorting happen after it
// is released.
std::string DebugReport(const value::RWMutex& m) {
  Snapshot s;
  int64_t reads;
  std::vector<std::pair<std::string, int64_t>> readOwners;
  {
    std::shared_lock lock(m.Mu());
    const value::RWMutexState& st = m.State();
    s = finish({st.writeLock, st.owner, st.lockTime}, st.ownerCtx);
    reads = st.readLocks;
    readOwners.assign(st.readOwners.begin(), st.readOwners.end());
  }
  std::string out = "RWMutex Debug Info:\n  ID: " + m.ID() +
                    "\n  Read Locks: " + std::to_string(reads) +
                    "\n  Write Lock: " + (s.held ? "true" : "false");
  if (s.held) {
    out += "\n  Write Owner: " + s.owner + "\n  Lock Time: " + clockTime(s.lockTime) +
           "\n  Duration: " + base::FormatDuration(s.heldForNs) +
           "\n  Write Owner Status: " + ownerStatus(s);
  }
  if (!readOwners.empty()) {
    // Sorting by task identity gives a stable order: counts of 1 for "b" and 2 for "a" print as
    // "map[a:2 b:1]".
    std::sort(readOwners.begin(), readOwners.end());
    out += "\n  Read Owners: map[";
    for (size_t i = 0; i < readOwners.size(); ++i) {
      if (i) out += ' ';
      out += readOwners[i].first + ":" + std::to_string(readOwners[i].second);
    }
    out += ']';
  }
  return out;
}

}  // namespace morvith::stdlib::modules::sync
