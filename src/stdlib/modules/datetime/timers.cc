// Tickers and timers keep their start on the monotonic clock in the record's host slot.
#include "stdlib/modules/datetime/timers.h"

#include <type_traits>
#include <utility>

#include "stdlib/modules/datetime/builtins.h"

namespace morvith::stdlib::modules::datetime {
namespace {

using value::NullValue;
using value::Ref;

// The span of a whole number of seconds, saturated at the clock's range (about 292 years).
std::chrono::nanoseconds span(int64_t seconds) {
  int64_t ns;
  if (__builtin_mul_overflow(seconds, int64_t{1000000000}, &ns)) ns = INT64_MAX;
  return std::chrono::nanoseconds(ns);
}

SteadyTime later(SteadyTime now, std::chrono::nanoseconds by) {
  int64_t at;
  if (__builtin_add_overflow(now.time_since_epoch().count(), by.count(), &at)) {
    return SteadyTime::max();
  }
  return SteadyTime(SteadyTime::duration(at));
}

// Marks the entry under id stopped and moves it out of `table`; false when there is none. The
// record itself is released by the caller's `out` after the table's lock.
template <class Entry, class Record>
bool takeStopped(std::map<std::string, Entry>& table, const std::string& id, Ref<Record>& out) {
  auto it = table.find(id);
  if (it == table.end()) return false;
  if constexpr (std::is_same_v<Record, value::Ticker>) {
    out = std::move(it->second.ticker);
  } else {
    out = std::move(it->second.timer);
  }
  table.erase(it);
  out->Stopped().store(true);
  return true;
}

std::string_view text(const Value& v) { return v.as<value::String>()->view(); }

}  // namespace

Ref<value::Ticker> TimerTable::AddTicker(const std::string& id, int64_t intervalSeconds,
                                         SteadyTime now) {
  auto ticker = value::MakeRef<value::Ticker>(id, intervalSeconds);
  Ref<value::Ticker> replaced;
  {
    std::lock_guard lock(mu_);
    takeStopped(tickers_, id, replaced);
    tickers_.emplace(id, TickerEntry{ticker, now, span(intervalSeconds)});
  }
  return ticker;
}

bool TimerTable::StopTicker(const std::string& id) {
  Ref<value::Ticker> stopped;
  std::lock_guard lock(mu_);
  return takeStopped(tickers_, id, stopped);
}

std::optional<int64_t> TimerTable::Ticks(const std::string& id, SteadyTime now) const {
  std::lock_guard lock(mu_);
  auto it = tickers_.find(id);
  if (it == tickers_.end()) return std::nullopt;
  const TickerEntry& e = it->second;
  if (now < e.start) return 0;
  // Ticks fall on whole periods after the start, so late readings never shift later ticks.
  return (now - e.start) / e.period;
}

Ref<value::Timer> TimerTable::AddTimer(const std::string& id, int64_t delaySeconds,
                                       SteadyTime now) {
  auto timer = value::MakeRef<value::Timer>(id, delaySeconds);
  Ref<value::Timer> replaced;
  {
    std::lock_guard lock(mu_);
    takeStopped(timers_, id, replaced);
    timers_.emplace(id, TimerEntry{timer, later(now, span(delaySeconds))});
  }
  return timer;
}

bool TimerTable::StopTimer(const std::string& id) {
  Ref<value::Timer> stopped;
  std::lock_guard lock(mu_);
  return takeStopped(timers_, id, stopped);
}

bool TimerTable::CheckTimer(const std::string& id, SteadyTime now) {
  Ref<value::Timer> fired;
  std::lock_guard lock(mu_);
  auto it = timers_.find(id);
  if (it == timers_.end() || now < it->second.fireAt) return false;
  return takeStopped(timers_, id, fired);
}

TimerTable& Timers() {
  // Never destroyed: a task may still use it while the process exits.
  static TimerTable* table = new TimerTable();
  return *table;
}

namespace {

// What NewTicker/NewTimer and StopTicker/StopTimer say of their kind of entry.
struct Kind {
  std::string_view make, stop;  // builtin names
  std::string_view span;        // "interval" or "delay"
  std::string_view word;        // "ticker" or "timer"
};
constexpr Kind kTicker{"datetime.NewTicker", "datetime.StopTicker", "interval", "ticker"};
constexpr Kind kTimer{"datetime.NewTimer", "datetime.StopTimer", "delay", "timer"};

template <class Add>
Value addNamed(Args args, const Kind& k, Add add) {
  std::string span(k.span);
  if (args.size() != 2) return Fail(Requires(k.make, 2, "id, " + span + "_seconds"));
  if (!args[0].isString() || !args[1].isInteger()) {
    return Fail(std::string(k.make) + " requires string ID and integer " + span);
  }
  if (args[1].asInteger() <= 0) return Fail(std::string(k.word) + " " + span + " must be positive");
  return Ok(Value(add(std::string(text(args[0])), args[1].asInteger())));
}

Value stopNamed(Args args, const Kind& k, bool (TimerTable::*stop)(const std::string&)) {
  if (args.size() != 1) return Fail(Requires(k.stop, 1, "id"));
  if (!args[0].isString()) return Fail(ArgumentMustBe(k.stop, "string ID"));
  std::string id(text(args[0]));
  if (!(Timers().*stop)(id)) return Fail(std::string(k.word) + " with ID '" + id + "' not found");
  return Ok(NullValue);
}

}  // namespace

Value NewTicker(Args args) {
  return addNamed(args, kTicker, [](const std::string& id, int64_t interval) {
    return Timers().AddTicker(id, interval, std::chrono::steady_clock::now());
  });
}

Value StopTicker(Args args) { return stopNamed(args, kTicker, &TimerTable::StopTicker); }

Value NewTimer(Args args) {
  return addNamed(args, kTimer, [](const std::string& id, int64_t delay) {
    return Timers().AddTimer(id, delay, std::chrono::steady_clock::now());
  });
}

Value StopTimer(Args args) { return stopNamed(args, kTimer, &TimerTable::StopTimer); }

Value CheckTimer(Args args) {
  if (args.size() != 1) return Fail(Requires("datetime.CheckTimer", 1, "id"));
  if (!args[0].isString()) return Fail(ArgumentMustBe("datetime.CheckTimer", "string ID"));
  bool fired = Timers().CheckTimer(std::string(text(args[0])), std::chrono::steady_clock::now());
  return Ok(fired ? value::TrueValue : value::FalseValue);
}

}  // namespace morvith::stdlib::modules::datetime
