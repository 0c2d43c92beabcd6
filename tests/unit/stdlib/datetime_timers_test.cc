// Tickers and timers: registration, replacement, one-shot firing in order and drift-free ticks,
// read at chosen instants of the monotonic clock so no test has to wait.
#include <gtest/gtest.h>

#include "module_test_support.h"
#include "stdlib/modules/datetime/datetime.h"
#include "stdlib/modules/datetime/timers.h"

namespace morvith::stdlib::modules::datetime {
namespace {

using namespace test_support;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Used by the Builtins test alone; the other tests work on a TimerTable of their own and share
// nothing with the module.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Every instant below is an offset from this fixed point, passed in as the current time.
const SteadyTime kStart = SteadyTime(seconds(1000));

TEST(TimersTest, TimersFireOnceInDelayOrder) {
  TimerTable table;
  // Added out of delay order on purpose, so firing in the order of insertion would fail.
  table.AddTimer("slow", 3, kStart);
  table.AddTimer("fast", 1, kStart);
  table.AddTimer("mid", 2, kStart);
  struct Step {
    milliseconds at;
    const char* id;
    bool fired;
  };
  // The steps share one table and run in time order, since a check that finds a timer due also
  // removes it. A timer is due exactly at its delay: not at 999 ms, but at 1000 ms. An unknown id
  // reads as not fired rather than as an error.
  const Step steps[] = {
      {milliseconds(0), "fast", false},     {milliseconds(999), "fast", false},
      {milliseconds(1000), "mid", false},   {milliseconds(1000), "fast", true},
      {milliseconds(1000), "fast", false},  // consumed
      {milliseconds(2500), "slow", false},  {milliseconds(2500), "mid", true},
      {milliseconds(3000), "slow", true},   {milliseconds(9000), "slow", false},
      {milliseconds(9000), "never", false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(table.CheckTimer(s.id, kStart + s.at), s.fired) << s.id << " at " << s.at.count();
  }
  EXPECT_FALSE(table.StopTimer("slow"));  // consumed timers are forgotten
}

TEST(TimersTest, ReplacingAndStoppingTimers) {
  TimerTable table;
  auto first = table.AddTimer("t", 1, kStart);
  // Fired but never checked, then replaced: only the new timer counts, after its own delay.
  auto second = table.AddTimer("t", 5, kStart + seconds(2));
  EXPECT_TRUE(first->Stopped());
  // The first timer was due at 1 s, so a leftover firing would show up here at 3 s. The second
  // starts at 2 s with a delay of 5 s and is due at 7 s.
  EXPECT_FALSE(table.CheckTimer("t", kStart + seconds(3)));
  EXPECT_TRUE(table.CheckTimer("t", kStart + seconds(7)));
  // Consuming a timer also marks its record as stopped, which holders of the returned handle can
  // see.
  EXPECT_TRUE(second->Stopped());

  // Stopping a fired, unchecked timer consumes it too.
  table.AddTimer("u", 1, kStart);
  EXPECT_TRUE(table.StopTimer("u"));
  EXPECT_FALSE(table.CheckTimer("u", kStart + seconds(5)));
  EXPECT_FALSE(table.StopTimer("u"));
}

// Ticks fall on whole intervals after the start however late they are read.
TEST(TimersTest, TickersDoNotDrift) {
  TimerTable table;
  table.AddTicker("beat", 5, kStart);
  // Ticks are counted from the start time, not from the last reading: one nanosecond before 5 s
  // the count is 0, at 5 s it is 1. A late reading therefore cannot shift later ticks.
  for (int k = 1; k <= 1000; ++k) {
    SteadyTime due = kStart + seconds(5 * k);
    EXPECT_EQ(table.Ticks("beat", due - std::chrono::nanoseconds(1)), k - 1);
    EXPECT_EQ(table.Ticks("beat", due), k);
  }
  // A huge interval saturates instead of overflowing.
  table.AddTicker("slow", INT64_MAX, kStart);
  EXPECT_EQ(table.Ticks("slow", kStart + seconds(1000000)), 0);
  auto old = table.AddTicker("beat", 10, kStart + seconds(1));
  // The replacement counts from its own start: 11 s is 10 s after it, hence one tick. The old
  // interval of 5 s from kStart would have given 2.
  EXPECT_EQ(table.Ticks("beat", kStart + seconds(11)), 1);
  EXPECT_TRUE(table.StopTicker("beat"));
  // An unknown ticker gives an empty optional, which keeps it apart from a ticker with 0 ticks so
  // far.
  EXPECT_FALSE(table.Ticks("beat", kStart).has_value());
}

TEST(TimersTest, Builtins) {
  // The rows depend on their order, because registrations persist between calls: the second
  // StopTicker fails only since the first succeeded. Tickers and timers keep separate ids, so "t"
  // can name one of each. The delay of 3600 s keeps the CheckTimer row at false however slowly the
  // test runs.
  std::vector<Row> rows = {
      {"NewTicker", {S("heartbeat"), I(5)}, "([ticker id=heartbeat interval=5s], None)"},
      {"NewTicker", {S("heartbeat"), I(0)}, "(None, !ticker interval must be positive)"},
      {"NewTicker", {S("heartbeat"), I(-5)}, "(None, !ticker interval must be positive)"},
      {"NewTicker",
       {S("heartbeat"), F(5)},
       "(None, !datetime.NewTicker requires string ID and integer interval)"},
      {"NewTicker",
       {S("heartbeat")},
       "(None, !datetime.NewTicker requires exactly two arguments (id, interval_seconds))"},
      {"StopTicker", {S("heartbeat")}, "(None, None)"},
      {"StopTicker", {S("heartbeat")}, "(None, !ticker with ID 'heartbeat' not found)"},
      {"StopTicker", {I(1)}, "(None, !argument to datetime.StopTicker must be string ID)"},
      {"StopTicker", {}, "(None, !datetime.StopTicker requires exactly one argument (id))"},
      {"NewTimer", {S("t"), I(0)}, "(None, !timer delay must be positive)"},
      {"NewTimer", {I(1), I(1)}, "(None, !datetime.NewTimer requires string ID and integer delay)"},
      {"NewTimer",
       {},
       "(None, !datetime.NewTimer requires exactly two arguments (id, delay_seconds))"},
      {"NewTimer", {S("t"), I(3600)}, "([timer id=t delay=3600s], None)"},
      {"CheckTimer", {S("t")}, "(false, None)"},
      {"CheckTimer", {S("never")}, "(false, None)"},
      {"CheckTimer", {I(1)}, "(None, !argument to datetime.CheckTimer must be string ID)"},
      {"CheckTimer", {}, "(None, !datetime.CheckTimer requires exactly one argument (id))"},
      {"NewTicker", {S("t"), I(60)}, "([ticker id=t interval=60s], None)"},
      {"StopTimer", {S("t")}, "(None, None)"},
      {"StopTimer", {S("t")}, "(None, !timer with ID 't' not found)"},
      {"StopTimer", {I(1)}, "(None, !argument to datetime.StopTimer must be string ID)"},
      {"StopTicker", {S("t")}, "(None, None)"},  // the ticker t outlived the timer t
  };
  ExpectRows(rows, Call, Show);
  // A refused call leaves the running ticker registered.
  Call("NewTicker", {S("keep"), I(5)});
  Call("NewTicker", {S("keep"), I(0)});
  // Succeeds only if the refused interval of 0 was rejected before the old ticker was touched. It
  // also removes "keep" from the registry.
  EXPECT_EQ(Show(Call("StopTicker", {S("keep")})), "(None, None)");
}

}  // namespace
}  // namespace morvith::stdlib::modules::datetime
