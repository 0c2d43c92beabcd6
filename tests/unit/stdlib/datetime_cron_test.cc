// Cron expressions: the grammar, the day rule, the next-run search and scheduled jobs.
#include <gtest/gtest.h>

#include <thread>

#include "module_test_support.h"
#include "stdlib/modules/datetime/cron.h"
#include "stdlib/modules/datetime/datetime.h"
#include "value/concurrency.h"

namespace morvith::stdlib::modules::datetime {
namespace {

using namespace test_support;

// Goes through the module's function table by name, so what comes back is the whole (result,
// error) pair, argument checks included. Tests that need the layer beneath call
// ParseCronExpression, NextCronTime or AdvanceCronJob directly.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Picks the result out of a builtin's (result, error) tuple. The cast is not checked, so pass only
// a value known to be a tuple.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

// Folds the three outcomes into one string so that a table needs a single want column: "invalid"
// if the expression does not parse, the decimal timestamp if a run is found, otherwise the error
// text of the search.
std::string Next(std::string_view expression, int64_t from) {
  auto fields = ParseCronExpression(expression);
  if (!fields) return "invalid";
  auto next = NextCronTime(*fields, from);
  return next ? std::to_string(*next) : next.error();
}

// Day 0 of the epoch was a Thursday, so 3 * kDay is a Sunday and 4 * kDay a Monday; the weekday
// rows below build on that.
constexpr int64_t kDay = 86400;

TEST(CronTest, Grammar) {
  struct Case {
    const char* expression;
    bool valid;
  };
  const Case cases[] = {
      {"0 9 * * 1", true},
      {"  0\t9  *  *\n 1 ", true},
      {"+5 * * * *", true},
      {"10,*/20 * * * *", true},
      {"0-59 0-23 1-31 1-12 0-7", true},
      {"*/1 */23 */31 */12 */7", true},
      {"007 * * * *", true},
      {"1,1,1 * * * *", true},
      {"*/9223372036854775807 * * * *", true},
      {"invalid cron", false},
      {"* * * *", false},
      {"* * * * * *", false},
      {"", false},
      {"60 * * * *", false},
      {"* 24 * * *", false},
      {"* * 0 * *", false},
      {"* * 32 * *", false},
      {"* * * 13 *", false},
      {"* * * * 8", false},
      {"*/0 * * * *", false},
      {"5-1 * * * *", false},
      {"1,,2 * * * *", false},
      {"1, * * * *", false},
      {"*/20,5 * * * *", false},
      {"-5 * * * *", false},
      {"1-2-3 * * * *", false},
      {"*/-5 * * * *", false},
      {"1-5/2 * * * *", false},
      {"** * * * *", false},
      {"a * * * *", false},
      {"99999999999999999999 * * * *", false},
  };
  for (const Case& c : cases) {
    // The parser and the builtin must agree on every row, so a grammar change has to show up in
    // both.
    EXPECT_EQ(ParseCronExpression(c.expression).has_value(), c.valid) << c.expression;
    // A malformed expression is an ordinary false with no error; IsValidCron reports an error only
    // for a wrong count or type of arguments.
    EXPECT_EQ(Show(Call("IsValidCron", {S(c.expression)})),
              c.valid ? "(true, None)" : "(false, None)")
        << c.expression;
  }
  // Steps start at the field's lowest value; lists keep duplicates; 7 stays 7.
  auto f = ParseCronExpression("1,1 0 */10 1-3 7,0");
  // Stops the test here if parsing fails, because the lines below dereference f.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->minutes, (std::vector<int64_t>{1, 1}));
  // Counting from 1 rather than 0 gives 1, 11, 21, 31; a start at 0 would give 10, 20, 30.
  EXPECT_EQ(f->days, (std::vector<int64_t>{1, 11, 21, 31}));
  EXPECT_EQ(f->months, (std::vector<int64_t>{1, 2, 3}));
  // The entries stay as written, neither sorted nor merged. The number of entries matters to the
  // day rule: 0-7 yields eight and counts as unrestricted, while 0-6 yields seven and counts as
  // restricted.
  EXPECT_EQ(f->weekdays, (std::vector<int64_t>{7, 0}));
}

TEST(CronTest, NextRunSearch) {
  const int64_t kMarch1st2023 = 1677628800, kMarch1st2024 = 1709251200;
  struct Case {
    const char* expression;
    int64_t from;
    std::string want;
  };
  const std::string kNone = "no valid execution time found within the next year";
  // The result lies strictly after from: 59 gives 60, but 60 gives 120. Negative times round down
  // to the minute first, so -61 falls to -120 and the next minute is -60. The search includes a
  // match exactly 365 days ahead, as the row from 1 March 2023 shows. At INT64_MAX no later minute
  // fits, and the answer is the ordinary error instead of a wrapped number.
  const Case cases[] = {
      {"* * * * *", 0, "60"},
      {"* * * * *", 59, "60"},
      {"* * * * *", 60, "120"},
      {"* * * * *", -1, "0"},
      {"* * * * *", -61, "-60"},
      {"0 * * * *", 0, "3600"},
      {"0 9 * * 1", 0, "378000"},                   // Monday 5 January 1970, 09:00
      {"0 9 * * 1", -3 * kDay, "-226800"},          // Monday 29 December 1969, 09:00
      {"30 23 31 12 *", 0, "31534200"},             // 31 December 1970, 23:30
      {"0 0 31 2 *", 0, kNone},                     // never
      {"0 0 29 2 *", kMarch1st2023, "1709164800"},  // 29 February 2024, 365 days ahead
      {"0 0 29 2 *", kMarch1st2024, kNone},         // the next one is four years ahead
      // Day of week 7 is Sunday.
      {"0 0 * * 7", 0, std::to_string(3 * kDay)},  // Sunday 4 January 1970
      {"0 0 * * 0", 0, std::to_string(3 * kDay)},
      // Day 1 with Monday: the first of a month or any Monday.
      {"0 0 1 * 1", 0, std::to_string(4 * kDay)},
      {"0 0 1 * 1", 26 * kDay, std::to_string(31 * kDay)},  // Sunday 1 February 1970
      {"0 0 1 * 1", 31 * kDay, std::to_string(32 * kDay)},  // Monday 2 February
      // A full day range counts as unrestricted: Mondays only.
      {"0 0 1-31 * 1", 0, std::to_string(4 * kDay)},
      {"0 0 1-31 * 1", 4 * kDay, std::to_string(11 * kDay)},
      {"0 0 * * 1", 4 * kDay, std::to_string(11 * kDay)},
      // Day 13 with the weekday range 0-6 (restricted, 7 entries): every day.
      {"0 0 13 * 0-6", 0, std::to_string(kDay)},
      {"0 0 13 * 0-6", kDay, std::to_string(2 * kDay)},
      // Day 13 with 0-7 (8 entries, unrestricted): the 13th only.
      {"0 0 13 * 0-7", 0, std::to_string(12 * kDay)},
      {"0 0 * 6 *", 0, "13046400"},  // 1 June 1970
      {"* * * * *", INT64_MAX, kNone},
      {"* * * * *", INT64_MIN, "-9223372036854775800"},
  };
  for (const Case& c : cases) EXPECT_EQ(Next(c.expression, c.from), c.want) << c.expression;

  // The builtin tells two failures apart: an expression that does not parse, and one that parses
  // but has no run within the year, whose search error is appended after a prefix. A float
  // timestamp is refused even when it is a whole number.
  std::vector<Row> rows = {
      {"NextCronExecution", {S("0 * * * *"), I(0)}, "(3600, None)"},
      {"NextCronExecution",
       {S("0 0 31 2 *"), I(0)},
       "(None, !error calculating next execution: " + kNone + ")"},
      {"NextCronExecution", {S("bad"), I(0)}, "(None, !invalid cron expression)"},
      {"NextCronExecution",
       {S("* * * * *"), F(0)},
       "(None, !datetime.NextCronExecution requires string expression and integer timestamp)"},
      {"NextCronExecution",
       {S("* * * * *")},
       "(None, !datetime.NextCronExecution requires exactly two arguments (expression, "
       "fromTimestamp))"},
      {"IsValidCron", {I(1)}, "(None, !datetime.IsValidCron requires string expression)"},
      {"IsValidCron",
       {},
       "(None, !datetime.IsValidCron requires exactly one argument (expression))"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(CronTest, PresetsAndParsedJobs) {
  // ParseCron returns a job that was never scheduled, which is why its id is empty and next_run is
  // 0. The preset builtins return plain expression strings, not jobs, and refuse even a None
  // argument.
  std::vector<Row> rows = {
      {"EveryMinute", {}, "(\"* * * * *\", None)"},
      {"Hourly", {}, "(\"0 * * * *\", None)"},
      {"Daily", {}, "(\"0 0 * * *\", None)"},
      {"Weekly", {}, "(\"0 0 * * 0\", None)"},
      {"Monthly", {}, "(\"0 0 1 * *\", None)"},
      {"Monthly", {I(1)}, "(None, !datetime.Monthly takes no arguments)"},
      {"EveryMinute", {N}, "(None, !datetime.EveryMinute takes no arguments)"},
      {"ParseCron", {S("0 9 * * 1")}, "([cron_job id= expression=0 9 * * 1 next_run=0], None)"},
      {"ParseCron", {S("bad")}, "(None, !invalid cron expression format)"},
      {"ParseCron", {I(1)}, "(None, !datetime.ParseCron requires string expression)"},
      {"ParseCron", {}, "(None, !datetime.ParseCron requires exactly one argument (expression))"},
  };
  ExpectRows(rows, Call, Show);
  Value job = First(Call("ParseCron", {S("0 9 * * 1")}));
  // A parsed job starts out stopped and is not entered in the registry, so the list below stays
  // empty. That list outlives single calls, so a test that schedules jobs must stop them before it
  // ends.
  EXPECT_TRUE(job.as<value::CronJob>()->Stopped());
  EXPECT_EQ(Show(Call("ListCronJobs", {})), "([], None)");
}

// A job's task moves the next run on only once it is due, and from the time it runs.
TEST(CronTest, TaskStepAdvancesDueJobs) {
  // The job is built by hand, outside the registry, and each step is given its time, so nothing
  // here depends on the clock.
  value::CronJob job("j", "0 * * * *", *ParseCronExpression("0 * * * *"));
  job.NextRun().store(3600);
  AdvanceCronJob(job, 3599);
  EXPECT_EQ(job.NextRun(), 3600);
  // Being due includes the exact second. The next run is then searched strictly after 3600, which
  // gives 7200.
  AdvanceCronJob(job, 3600);
  EXPECT_EQ(job.NextRun(), 7200);
  // At 10830 the runs at 7200 and 10800 have both passed. Searching from the current time gives
  // 14400 in one step, so missed runs are not made up one by one.
  AdvanceCronJob(job, 3 * 3600 + 30);  // several due times passed: straight to the next one
  EXPECT_EQ(job.NextRun(), 4 * 3600);
  // Once stopped, a job keeps its next run even though 18000 is well past 14400.
  job.Stopped().store(true);
  AdvanceCronJob(job, 5 * 3600);
  EXPECT_EQ(job.NextRun(), 4 * 3600);
}

TEST(CronTest, ScheduleReplaceAndStop) {
  int64_t now = First(Call("Now", {})).asInteger();
  Value job = First(Call("ScheduleCron", {S("backup"), S("0 2 * * *")}));
  // This pointer borrows from job, which must stay in scope: the record is read again after the
  // registry has dropped it.
  auto* backup = job.as<value::CronJob>();
  ASSERT_NE(backup, nullptr);
  int64_t next = backup->NextRun();
  EXPECT_EQ(next % 86400, 2 * 3600);
  EXPECT_GT(next, now);
  // A daily run is at most 86400 seconds away; the extra minute allows for the clock moving on
  // between Now and ScheduleCron.
  EXPECT_LE(next, now + 86400 + 60);
  EXPECT_EQ(Show(Call("ListCronJobs", {})), "([\"backup\"], None)");

  // Refused expressions leave the running job in place: a malformed one, and one that never
  // matches.
  EXPECT_EQ(Show(Call("ScheduleCron", {S("backup"), S("bad")})),
            "(None, !invalid cron expression)");
  // This expression parses and fails only in the search, so the old job may be replaced only after
  // both steps have succeeded.
  EXPECT_EQ(Show(Call("ScheduleCron", {S("backup"), S("0 0 31 2 *")})),
            "(None, !error calculating next execution: no valid execution time found within the "
            "next year)");
  EXPECT_FALSE(backup->Stopped());
  EXPECT_EQ(Show(Call("ListCronJobs", {})), "([\"backup\"], None)");

  // A valid expression replaces it; the old record stays a value but is stopped.
  Value second = First(Call("ScheduleCron", {S("backup"), S("* * * * *")}));
  EXPECT_TRUE(backup->Stopped());
  EXPECT_FALSE(second.as<value::CronJob>()->Stopped());
  EXPECT_EQ(Show(Call("ListCronJobs", {})), "([\"backup\"], None)");

  EXPECT_EQ(Show(Call("StopCron", {S("backup")})), "(None, None)");
  EXPECT_TRUE(second.as<value::CronJob>()->Stopped());
  // Stopping removes the id from the registry, so a second stop is an error rather than a silent
  // success.
  EXPECT_EQ(Show(Call("StopCron", {S("backup")})), "(None, !cron job with id 'backup' not found)");
  EXPECT_EQ(Show(Call("ListCronJobs", {})), "([], None)");

  std::vector<Row> rows = {
      {"ScheduleCron",
       {S("x")},
       "(None, !datetime.ScheduleCron requires exactly two arguments (id, expression))"},
      {"ScheduleCron",
       {S("x"), I(1)},
       "(None, !datetime.ScheduleCron requires string id and string expression)"},
      {"StopCron", {I(1)}, "(None, !datetime.StopCron requires string id)"},
      {"StopCron", {}, "(None, !datetime.StopCron requires exactly one argument (id))"},
      {"ListCronJobs", {I(1)}, "(None, !datetime.ListCronJobs takes no arguments)"},
  };
  ExpectRows(rows, Call, Show);
}

// Many jobs scheduled and replaced from several threads at once: every task ends when its job
// is stopped, and the registry stays consistent.
TEST(CronTest, ConcurrentSchedulingThread) {
  // Comes before the first thread is started, while this thread is still the only one using
  // values.
  value::BeginConcurrentUse();
  std::vector<std::thread> threads;
  // Four threads share five ids, and each thread schedules every id ten times, so the same id
  // keeps being replaced from several sides. Odd and even threads use different expressions.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        std::string id = "job" + std::to_string(i % 5);
        Call("ScheduleCron", {S(id), S(t % 2 ? "* * * * *" : "0 0 * * *")});
        // Steps of 7 over ids modulo 5 reach all five ids. The result is ignored because another
        // thread may have stopped the id first.
        if (i % 7 == 0) Call("StopCron", {S(id)});
      }
    });
  }
  for (auto& th : threads) th.join();
  // Runs after the joins, so no thread can schedule an id again behind it. Ids that are already
  // stopped merely return an error.
  for (int i = 0; i < 5; ++i) Call("StopCron", {S("job" + std::to_string(i))});
  EXPECT_EQ(Show(Call("ListCronJobs", {})), "([], None)");
}

}  // namespace
}  // namespace morvith::stdlib::modules::datetime
