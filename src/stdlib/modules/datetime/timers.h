// Named tickers and one-shot timers. A ticker ticks every interval from the moment it is made
// and a timer fires once when its delay has passed; both are read off the monotonic clock, so
// they never drift and need no thread. Nothing in the language waits for ticks: a timer's firing
// is seen only by CheckTimer, which consumes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "value/schedule.h"

namespace morvith::stdlib::modules::datetime {

using SteadyTime = std::chrono::steady_clock::time_point;

// The tickers and timers of the process by identifier. Calls from several tasks are serialised
// by the table's own lock.
class TimerTable {
 public:
  // Registers a new ticker under id (interval > 0), stopping the one it replaces.
  value::Ref<value::Ticker> AddTicker(const std::string& id, int64_t intervalSeconds,
                                      SteadyTime now);
  // Stops and forgets the ticker under id; false when there is none.
  bool StopTicker(const std::string& id);
  // How often the ticker under id has ticked by `now`.
  std::optional<int64_t> Ticks(const std::string& id, SteadyTime now) const;

  // Registers a new timer under id (delay > 0), stopping the one it replaces.
  value::Ref<value::Timer> AddTimer(const std::string& id, int64_t delaySeconds, SteadyTime now);
  // Stops and forgets the timer under id, fired or not; false when there is none.
  bool StopTimer(const std::string& id);
  // True once per timer: when it has fired by `now`, the timer is consumed (stopped and
  // forgotten). False for unknown ids and timers still pending.
  bool CheckTimer(const std::string& id, SteadyTime now);

 private:
  struct TickerEntry {
    value::Ref<value::Ticker> ticker;
    SteadyTime start;
    std::chrono::nanoseconds period;
  };
  struct TimerEntry {
    value::Ref<value::Timer> timer;
    SteadyTime fireAt;
  };

  mutable std::mutex mu_;
  std::map<std::string, TickerEntry> tickers_;
  std::map<std::string, TimerEntry> timers_;
};

// The process's table; it lives until the process ends.
TimerTable& Timers();

}  // namespace morvith::stdlib::modules::datetime
