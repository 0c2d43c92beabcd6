// Timestamps, layouts, zones, calendar arithmetic and durations of the datetime module. The
// tests run with TZ=UTC, so the local zone is UTC unless a test sets another.
#include "stdlib/modules/datetime/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "module_test_support.h"
#include "value/duration.h"

namespace morvith::stdlib::modules::datetime {
namespace {

using namespace test_support;

// Gives ExpectRows and the single checks the same route to a builtin by name; the result is the
// (result, error) tuple that Show prints.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Builds the value directly, without the unit check of the Duration builtin. That lets a row use a
// unit such as "weeks", which the builtin would refuse.
Value Dur(int64_t n, std::string unit) {
  return Value(value::MakeRef<value::Duration>(n, std::move(unit)));
}

// 5 March 2024, 09:07:03 UTC.
constexpr int64_t kMarch5 = 1709629623;

TEST(DatetimeModuleTest, TableAndHelpTexts) {
  const auto& fns = ModuleOf<Module>().Functions().entries();
  // The exact size of the table is pinned, so adding or removing a builtin means changing this
  // number, and the one below if its help text is empty.
  EXPECT_EQ(fns.size(), 48u);
  size_t empty = 0;
  // Each comparison adds 0 or 1, which makes the sum the number of builtins with an empty help
  // text.
  for (const auto& [name, fn] : fns) empty += fn->Doc().empty();
  EXPECT_EQ(empty, 15u);
  // One name from each group is checked as well, since the count alone would not notice two
  // builtins trading places.
  EXPECT_TRUE(ModuleOf<Module>().Functions().Find("Now")->Doc().empty());
  EXPECT_FALSE(ModuleOf<Module>().Functions().Find("IsDST")->Doc().empty());
}

TEST(DatetimeModuleTest, FormatAndLocalFields) {
  // A preset name such as "Stamp" must match in case; "stamp" is taken as a layout and, holding no
  // layout element, comes out unchanged. In the long layout .999 drops a zero fraction completely,
  // which leaves two spaces before AM, while .000 keeps its zeros. __2 is the day of the year
  // padded to three places: 31 + 29 + 5 = 65. Midnight on the 12-hour clock prints as 12. Year of
  // -1 is 1969, one second before the epoch.
  std::vector<Row> rows = {
      {"Format", {I(kMarch5), S("RFC3339")}, "(\"2024-03-05T09:07:03Z\", None)"},
      {"Format", {I(kMarch5), S("Kitchen")}, "(\"9:07AM\", None)"},
      {"Format", {I(kMarch5), S("Stamp")}, "(\"Mar  5 09:07:03\", None)"},
      {"Format", {I(kMarch5), S("stamp")}, "(\"stamp\", None)"},
      {"Format", {I(kMarch5), S("")}, "(\"\", None)"},
      {"Format",
       {I(kMarch5), S("Monday January 2 2006 15:04:05.000 .999 PM MST -07:00 Z07:00 __2")},
       "(\"Tuesday March 5 2024 09:07:03.000  AM UTC +00:00 Z  65\", None)"},
      {"Format", {I(0), S("Mon Jan _2 03:04:05pm 06")}, "(\"Thu Jan  1 12:00:00am 70\", None)"},
      {"Format",
       {F(1.5), S("RFC3339")},
       "(None, !datetime.Format requires integer timestamp and string format)"},
      {"Format",
       {I(0)},
       "(None, !datetime.Format requires exactly two arguments (timestamp, format))"},
      {"Year", {I(kMarch5)}, "(2024, None)"},
      {"Month", {I(kMarch5)}, "(3, None)"},
      {"Day", {I(kMarch5)}, "(5, None)"},
      {"Year", {I(-1)}, "(1969, None)"},
      {"Year", {}, "(None, !datetime.Year requires exactly one argument (timestamp))"},
      {"Day", {S("1")}, "(None, !argument to datetime.Day must be integer timestamp)"},
      {"Now", {I(1)}, "(None, !datetime.Now requires no arguments)"},
  };
  ExpectRows(rows, Call, Show);
}

// The calls run while TZ names New York, and TZ is back at UTC before the results are compared,
// since the other tests count on UTC. The module has to follow the variable at the time of the
// call; a zone remembered from an earlier call under UTC would fail here.
TEST(DatetimeModuleTest, LocalZoneFollowsTZ) {
  ::setenv("TZ", "America/New_York", 1);
  // Summer time in New York: 05:07:03 EDT on 5 July 2024 is 09:07:03 UTC.
  Value summer = Call("Format", {I(1720170423), S("2006-01-02 15:04:05 MST -0700")});
  // In March the offset is still five hours, so 09:07:03 UTC prints as 04:07:03. The July value
  // above is four hours behind, so the offset must be looked up for the given instant and not
  // fixed per zone.
  Value winter = Call("Format", {I(kMarch5), S("RFC3339")});
  Value day = Call("Day", {I(1709596800)});  // 5 March 00:00 UTC is still 4 March there
  ::setenv("TZ", "UTC", 1);
  EXPECT_EQ(Show(summer), "(\"2024-07-05 05:07:03 EDT -0400\", None)");
  EXPECT_EQ(Show(winter), "(\"2024-03-05T04:07:03-05:00\", None)");
  EXPECT_EQ(Show(day), "(4, None)");
}

TEST(DatetimeModuleTest, Zones) {
  // A timestamp names an instant, so ConvertTZ returns it unchanged and the zones are merely
  // checked, the from zone first: with both unknown, Mars/Base is the one reported. Names that
  // look like paths get their own error, "invalid location name", apart from "unknown time zone".
  // Zone and locale names are case-sensitive: "jp" fails while "JP" works further down.
  // GetTimezoneInfo gives the part before the slash, the offset in seconds and the abbreviation;
  // 19800 is five and a half hours. The ListTimezones filter must equal that first part exactly,
  // so "asia" and "Europe/" leave only UTC, which is listed whatever the filter.
  std::vector<Row> rows = {
      {"ConvertTZ", {I(0), S("UTC"), S("Asia/Tokyo")}, "(0, None)"},
      {"ConvertTZ", {I(kMarch5), S("Europe/Paris"), S("America/Denver")}, "(1709629623, None)"},
      {"ConvertTZ",
       {I(0), S("Mars/Base"), S("Moon/Base")},
       "(None, !invalid from timezone: unknown time zone Mars/Base)"},
      {"ConvertTZ",
       {I(0), S("UTC"), S("../etc/passwd")},
       "(None, !invalid to timezone: time: invalid location name)"},
      {"ConvertTZ",
       {I(0), S("UTC")},
       "(None, !datetime.ConvertTZ requires exactly three arguments (timestamp, fromTZ, toTZ))"},
      {"ConvertTZ",
       {S("0"), S("UTC"), S("UTC")},
       "(None, !datetime.ConvertTZ requires integer timestamp and string timezones)"},
      {"NowInTZ", {S("/etc/localtime")}, "(None, !invalid timezone: time: invalid location name)"},
      {"NowInTZ", {I(1)}, "(None, !argument to datetime.NowInTZ must be string timezone)"},
      {"LocalTime", {S("jp")}, "(None, !invalid locale/timezone 'jp': unknown time zone jp)"},
      {"LocalTime", {}, "(None, !datetime.LocalTime requires exactly one argument (locale))"},
      {"GetTZOffset", {S("")}, "(0, None)"},
      {"GetTZOffset", {S("Asia/Kolkata")}, "(19800, None)"},
      {"GetTZOffset", {S("Nowhere")}, "(None, !invalid timezone: unknown time zone Nowhere)"},
      {"GetTZOffset",
       {S("Fixed/UTC+01:00:00")},
       "(None, !invalid timezone: unknown time zone Fixed/UTC+01:00:00)"},
      {"IsValidTimezone", {S("Local")}, "(true, None)"},
      {"IsValidTimezone", {S("Europe/Paris")}, "(true, None)"},
      {"IsValidTimezone", {S("europe/paris")}, "(false, None)"},
      {"IsValidTimezone", {S("Asia/Mumbai")}, "(false, None)"},
      {"IsValidTimezone", {I(1)}, "(None, !datetime.IsValidTimezone requires string timezone)"},
      {"GetTimezoneInfo", {S("UTC")}, "([\"UTC\", 0, \"UTC\"], None)"},
      {"GetTimezoneInfo", {S("Asia/Kolkata")}, "([\"Asia\", 19800, \"IST\"], None)"},
      {"GetTimezoneInfo", {S("Nowhere")}, "(None, !invalid timezone: Nowhere)"},
      // 14 July and 15 January 2024, noon UTC.
      {"IsDST", {I(1720958400), S("Europe/Paris")}, "(true, None)"},
      {"IsDST", {I(1705320000), S("Europe/Paris")}, "(false, None)"},
      {"IsDST", {I(1705320000), S("Australia/Sydney")}, "(false, None)"},
      {"IsDST", {I(1720958400), S("UTC")}, "(false, None)"},
      {"IsDST", {I(0), S("Nowhere")}, "(None, !invalid timezone: Nowhere)"},
      {"IsDST",
       {I(0)},
       "(None, !datetime.IsDST requires exactly two arguments (timestamp, timezone))"},
      {"ListTimezones", {I(1)}, "(None, !datetime.ListTimezones region filter must be a string)"},
      {"ListTimezones", {S("a"), S("b")}, "(None, !datetime.ListTimezones takes 0 or 1 arguments)"},
      {"ListTimezones", {S("asia")}, "([\"UTC\"], None)"},
      {"ListTimezones", {S("Europe/")}, "([\"UTC\"], None)"},
      {"ListTimezones",
       {S("Australia")},
       "([\"UTC\", \"Australia/Sydney\", \"Australia/Melbourne\", \"Australia/Perth\"], None)"},
  };
  ExpectRows(rows, Call, Show);

  // LocalTime, NowInTZ and Now read one clock.
  int64_t before = (*Call("Now", {}).as<value::Tuple>())[0].asInteger();
  // The three readings must stay in this order, because the comparisons below expect each to be no
  // earlier than the one before.
  int64_t jp = (*Call("LocalTime", {S("JP")}).as<value::Tuple>())[0].asInteger();
  int64_t tokyo = (*Call("NowInTZ", {S("Asia/Tokyo")}).as<value::Tuple>())[0].asInteger();
  EXPECT_LE(before, jp);
  EXPECT_LE(jp, tokyo);
  // Two seconds allow for a slow run. A result shifted to Tokyo's local time would be 32400
  // seconds ahead and fail.
  EXPECT_LE(tokyo - before, 2);
  // Holds only because the tests that change TZ set it back to UTC.
  EXPECT_EQ(Show(Call("GetSystemTZ", {})), "(\"UTC\", None)");
}

// The fixed list holds a name the zone database lacks; only loadable zones are offered.
TEST(DatetimeModuleTest, ListTimezonesOffersOnlyLoadableZones) {
  Value all = (*Call("ListTimezones", {}).as<value::Tuple>())[0];
  // The reference points into the array held by all, so all must outlive the loop.
  const auto& names = all.as<value::Array>()->Elements();
  // Stops the test on a wrong count, because names[0] is read next. The 35 include UTC, and the
  // number changes if the list changes or the zone database no longer has one of the names.
  ASSERT_EQ(names.size(), 35u);
  EXPECT_EQ(names[0].Inspect(), "UTC");
  for (const Value& name : names) {
    // Feeds every offered name back through the validity check, so a listed zone that cannot be
    // loaded is reported by name.
    EXPECT_EQ(Show(Call("IsValidTimezone", {name})), "(true, None)") << name.Inspect();
  }
  EXPECT_EQ(Show(Call("ListTimezones", {S("")})), Show(Call("ListTimezones", {})));
  Value asia = (*Call("ListTimezones", {S("Asia")}).as<value::Tuple>())[0];
  // Zones come in the order of the fixed list, not alphabetically. The list is a selection:
  // Asia/Kolkata loads in the rows above but is not offered here.
  EXPECT_EQ(Show(asia),
            "[\"UTC\", \"Asia/Tokyo\", \"Asia/Shanghai\", \"Asia/Hong_Kong\", \"Asia/Singapore\", "
            "\"Asia/Dubai\", \"Asia/Seoul\", \"Asia/Bangkok\"]");
}

TEST(DatetimeModuleTest, CalendarArithmetic) {
  // The day is checked against 1 to 31 whatever the month, and a day past the month's end rolls
  // forward: 31 February 2023 becomes 3 March. AddMonths and AddYears roll over in the same way
  // and do not clamp to the last day. 31 January 2024 plus one month is 31 February, two days past
  // the 29th, so 2 March. Going back a month from there gives 2 February, so adding and
  // subtracting do not undo each other. With several fields out of range the month is reported
  // before the hour. Weekday of -1 is Wednesday, so times before the epoch round down to their
  // day.
  std::vector<Row> rows = {
      {"MakeDate", {I(2023), I(12), I(25)}, "(1703462400, None)"},
      {"MakeDateTime", {I(2023), I(12), I(25), I(15), I(30), I(45)}, "(1703518245, None)"},
      {"MakeDate", {I(1970), I(1), I(1)}, "(0, None)"},
      {"MakeDate", {I(2023), I(2), I(31)}, "(1677801600, None)"},  // 3 March 2023
      {"MakeDate", {I(2023), I(0), I(1)}, "(None, !month must be between 1 and 12)"},
      {"MakeDate", {I(2023), I(13), I(1)}, "(None, !month must be between 1 and 12)"},
      {"MakeDate", {I(2023), I(1), I(0)}, "(None, !day must be between 1 and 31)"},
      {"MakeDate", {I(2023), I(1), I(32)}, "(None, !day must be between 1 and 31)"},
      {"MakeDate",
       {I(2023), F(1), I(1)},
       "(None, !datetime.MakeDate requires integer year, month, and day)"},
      {"MakeDate",
       {I(2023)},
       "(None, !datetime.MakeDate requires exactly three arguments (year, month, day))"},
      {"MakeDateTime",
       {I(2023), I(1), I(1), I(24), I(0), I(0)},
       "(None, !hour must be between 0 and 23)"},
      {"MakeDateTime",
       {I(2023), I(1), I(1), I(0), I(60), I(0)},
       "(None, !minute must be between 0 and 59)"},
      {"MakeDateTime",
       {I(2023), I(1), I(1), I(0), I(0), I(60)},
       "(None, !second must be between 0 and 59)"},
      {"MakeDateTime",
       {I(2023), I(13), I(1), I(24), I(0), I(0)},
       "(None, !month must be between 1 and 12)"},
      {"MakeDateTime",
       {I(2023), I(1), I(1), I(0), I(0)},
       "(None, !datetime.MakeDateTime requires exactly six arguments (year, month, day, hour, "
       "minute, second))"},
      {"MakeDateTime",
       {I(2023), I(1), I(1), I(0), I(0), S("0")},
       "(None, !datetime.MakeDateTime requires integer year, month, day, hour, minute, and "
       "second)"},
      {"DaysInMonth", {I(2024), I(2)}, "(29, None)"},
      {"DaysInMonth", {I(2000), I(2)}, "(29, None)"},
      {"DaysInMonth", {I(2023), I(2)}, "(28, None)"},
      {"DaysInMonth", {I(1900), I(2)}, "(28, None)"},
      {"DaysInMonth", {I(2023), I(12)}, "(31, None)"},
      {"DaysInMonth", {I(2023), I(4)}, "(30, None)"},
      {"DaysInMonth", {I(-400), I(2)}, "(29, None)"},
      {"DaysInMonth", {I(2023), I(13)}, "(None, !month must be between 1 and 12)"},
      {"DaysInMonth",
       {I(2023)},
       "(None, !datetime.DaysInMonth requires exactly two arguments (year, month))"},
      // 31 January 2024 12:00 and 2023 12:00; 29 February 2024 08:00; 31 March 2023 06:30.
      {"AddMonths", {I(1706702400), I(1)}, "(1709380800, None)"},   // 2 March 2024 12:00
      {"AddMonths", {I(1675166400), I(1)}, "(1677844800, None)"},   // 3 March 2023 12:00
      {"AddYears", {I(1709193600), I(1)}, "(1740816000, None)"},    // 1 March 2025 08:00
      {"AddMonths", {I(1680244200), I(-1)}, "(1677825000, None)"},  // 3 March 2023 06:30
      {"AddMonths", {I(1709193600), I(-12)}, "(1677657600, None)"},
      {"AddYears", {I(1709193600), I(-1)}, "(1677657600, None)"},
      {"AddMonths", {I(1706702400), I(13)}, "(1741003200, None)"},  // 3 March 2025 12:00
      {"AddDays", {I(kMarch5), I(-1)}, "(1709543223, None)"},
      {"AddDays", {I(kMarch5), I(365)}, "(1741165623, None)"},
      {"AddDays",
       {I(0)},
       "(None, !datetime.AddDays requires exactly two arguments (timestamp, days))"},
      {"AddYears", {I(0), F(1)}, "(None, !datetime.AddYears requires integer timestamp and years)"},
      {"AddMonths",
       {S("0"), I(1)},
       "(None, !datetime.AddMonths requires integer timestamp and months)"},
      {"Weekday", {I(0)}, "(\"Thursday\", None)"},
      {"Weekday", {I(-1)}, "(\"Wednesday\", None)"},
      {"Weekday", {F(0)}, "(None, !datetime.Weekday requires integer timestamp)"},
      {"IsWeekend", {I(0)}, "(false, None)"},
      {"IsWeekend", {I(2 * 86400)}, "(true, None)"},
      {"IsWeekend", {}, "(None, !datetime.IsWeekend requires exactly one argument (timestamp))"},
      {"IsSameDay", {I(86400), I(2 * 86400 - 1)}, "(true, None)"},
      {"IsSameDay", {I(86400 - 1), I(86400)}, "(false, None)"},
      {"IsSameDay", {I(0), S("0")}, "(None, !datetime.IsSameDay requires integer timestamps)"},
      {"IsBefore", {I(5), I(5)}, "(false, None)"},
      {"IsAfter", {I(5), I(5)}, "(false, None)"},
      {"IsBefore", {I(4), I(5)}, "(true, None)"},
      {"IsAfter", {I(6), I(5)}, "(true, None)"},
      {"IsAfter",
       {I(6)},
       "(None, !datetime.IsAfter requires exactly two arguments (timestamp1, timestamp2))"},
      {"IsBefore", {I(6), F(1)}, "(None, !datetime.IsBefore requires integer timestamps)"},
  };
  ExpectRows(rows, Call, Show);

  // Whatever the local zone, the calendar of these builtins is UTC.
  ::setenv("TZ", "Pacific/Auckland", 1);
  // In Auckland, twelve hours ahead, these two instants fall at noon on 2 January and just before
  // noon on 3 January 1970. A comparison of local dates would therefore answer false.
  Value sameDay = Call("IsSameDay", {I(86400), I(2 * 86400 - 1)});
  ::setenv("TZ", "UTC", 1);
  EXPECT_EQ(Show(sameDay), "(true, None)");
}

TEST(DatetimeModuleTest, Durations) {
  // FormatDuration leaves out parts that are zero, so 86400 seconds is "1d", and prints "0s" only
  // when nothing else remains. A single sign in front covers the whole span: "-1m 30s" is minus 90
  // seconds. The INT64_MIN row needs care, as its magnitude does not fit in a signed 64-bit
  // integer and plain negation would overflow. A unit outside the four known ones counts as
  // seconds, so 7 weeks gives 7. DurationBetween is the absolute difference, the same in either
  // order, whereas SubtractDuration may go below zero.
  std::vector<Row> rows = {
      {"Duration", {I(90), S("minutes")}, "([duration 90m], None)"},
      {"Duration", {I(-3), S("days")}, "([duration -3d], None)"},
      {"Duration",
       {I(1), S("Minutes")},
       "(None, !invalid unit 'Minutes'. Valid units: seconds, minutes, hours, days)"},
      {"Duration",
       {F(1), S("days")},
       "(None, !datetime.Duration requires integer value and string unit)"},
      {"Duration",
       {I(1)},
       "(None, !datetime.Duration requires exactly two arguments (value, unit))"},
      {"DurationToSeconds", {Dur(90, "minutes")}, "(5400, None)"},
      {"DurationToSeconds", {Dur(2, "days")}, "(172800, None)"},
      {"DurationToSeconds", {Dur(7, "weeks")}, "(7, None)"},
      {"DurationToSeconds",
       {I(1)},
       "(None, !datetime.DurationToSeconds requires a Duration object)"},
      {"FormatDuration", {Dur(90, "minutes")}, "(\"1h 30m\", None)"},
      {"FormatDuration", {Dur(7265, "seconds")}, "(\"2h 1m 5s\", None)"},
      {"FormatDuration", {Dur(86400, "seconds")}, "(\"1d\", None)"},
      {"FormatDuration", {Dur(90061, "seconds")}, "(\"1d 1h 1m 1s\", None)"},
      {"FormatDuration", {Dur(0, "days")}, "(\"0s\", None)"},
      // A negative span keeps its sign instead of vanishing.
      {"FormatDuration", {Dur(-90, "seconds")}, "(\"-1m 30s\", None)"},
      {"FormatDuration", {Dur(-2, "days")}, "(\"-2d\", None)"},
      {"FormatDuration", {Dur(INT64_MIN, "seconds")}, "(\"-106751991167300d 15h 30m 8s\", None)"},
      {"FormatDuration",
       {},
       "(None, !datetime.FormatDuration requires exactly one argument (duration))"},
      {"DurationBetween", {I(100), I(40)}, "([duration 60s], None)"},
      {"DurationBetween", {I(40), I(100)}, "([duration 60s], None)"},
      {"DurationBetween",
       {I(40), F(1)},
       "(None, !datetime.DurationBetween requires two integer timestamps)"},
      {"AddDuration", {I(0), Dur(2, "hours")}, "(7200, None)"},
      {"SubtractDuration", {I(0), Dur(2, "hours")}, "(-7200, None)"},
      {"AddDuration", {I(10), Dur(1, "days")}, "(86410, None)"},
      {"AddDuration",
       {F(0), Dur(2, "hours")},
       "(None, !datetime.AddDuration requires integer timestamp and Duration object)"},
      {"SubtractDuration",
       {I(0)},
       "(None, !datetime.SubtractDuration requires exactly two arguments (timestamp, duration))"},
      {"Sleep", {I(0)}, "(None, None)"},
      {"Sleep", {I(-1)}, "(None, None)"},
      {"Sleep", {F(0.1)}, "(None, !argument to datetime.Sleep must be integer seconds)"},
      {"Sleep", {}, "(None, !datetime.Sleep requires exactly one argument (seconds))"},
  };
  // Sleep appears in these rows only with zero, negative or refused arguments, so the table never
  // asks for a real wait. A negative number of seconds is accepted like zero, not reported as an
  // error.
  ExpectRows(rows, Call, Show);
}

}  // namespace
}  // namespace morvith::stdlib::modules::datetime
