// Calendar arithmetic in UTC, durations and Sleep.
#include <chrono>
#include <expected>
#include <optional>
#include <thread>

#include "base/stdio.h"
#include "base/timefmt.h"
#include "stdlib/modules/datetime/builtins.h"
#include "value/duration.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::datetime {
namespace {

using value::NullValue;

// utcWeekday's result indexes this table directly, so Sunday has to stay at position 0 and the
// order must not change.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// An empty list passes, so callers check the argument count first and read the integers only
// afterwards.
bool allIntegers(Args args) {
  for (const Value& v : args)
    if (!v.isInteger()) return false;
  return true;
}

// Sums that leave the 64-bit range wrap.
int64_t wrappingAdd(int64_t a, int64_t b) {
  // Signed overflow is undefined in C++, so the sum is made in unsigned arithmetic, which wraps
  // modulo 2^64: INT64_MAX plus 1 comes back as INT64_MIN.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The date-shifting, weekday and same-day builtins all split timestamps through this helper, so
// they agree on where a day begins.
base::CivilTime utc(int64_t seconds) { return base::CivilFromUnix(seconds, 0, 0, "UTC"); }

// Selects the one field that addCalendar changes; the other two go through as they were read.
enum class Unit { kDays, kMonths, kYears };

// AddDays, AddMonths and AddYears: the count joins its calendar field, and the date is
// normalised with the time of day kept.
Value addCalendar(Args args, std::string_view fn, std::string_view unitWord, Unit unit) {
  if (args.size() != 2) return Fail(Requires(fn, 2, "timestamp, " + std::string(unitWord)));
  if (!allIntegers(args)) {
    return Fail(std::string(fn) + " requires integer timestamp and " + std::string(unitWord));
  }
  base::CivilTime t = utc(args[0].asInteger());
  int64_t n = args[1].asInteger();
  // Nothing is clamped to the end of a month here: 31 January plus one month is passed on as month
  // 2, day 31, and twelve months after March as month 15. Bringing such fields back into range is
  // left to UnixFromCivil.
  int64_t year = unit == Unit::kYears ? wrappingAdd(t.year, n) : t.year;
  int64_t month = unit == Unit::kMonths ? wrappingAdd(t.month, n) : t.month;
  int64_t day = unit == Unit::kDays ? wrappingAdd(t.day, n) : t.day;
  return Ok(Value::Integer(base::UnixFromCivil(year, month, day, t.hour, t.minute, t.second)));
}

// The misuse answer for a single Duration argument, if the arguments are wrong.
std::optional<Value> checkDuration(Args args, std::string_view fn) {
  if (args.size() != 1) return Fail(Requires(fn, 1, "duration"));
  // An empty optional is the caller's licence to dereference as<value::Duration>() on the first
  // argument without testing it again.
  if (!args[0].as<value::Duration>()) return Fail(std::string(fn) + " requires a Duration object");
  return std::nullopt;
}

Value shiftByDuration(Args args, std::string_view fn, bool subtract) {
  if (args.size() != 2) return Fail(Requires(fn, 2, "timestamp, duration"));
  // The cast gives null for any other type, so d must be tested before ToSeconds is called on it.
  const auto* d = args[1].as<value::Duration>();
  if (!args[0].isInteger() || !d) {
    return Fail(std::string(fn) + " requires integer timestamp and Duration object");
  }
  // Both operands become unsigned so that a result outside the 64-bit range wraps instead of
  // overflowing. Negative results survive the cast back: 100 minus a 160-second duration gives
  // -60.
  uint64_t ts = static_cast<uint64_t>(args[0].asInteger());
  uint64_t by = static_cast<uint64_t>(d->ToSeconds());
  return Ok(Value::Integer(static_cast<int64_t>(subtract ? ts - by : ts + by)));
}

Value compareTimestamps(Args args, std::string_view fn, bool before) {
  if (args.size() != 2) return Fail(Requires(fn, 2, "timestamp1, timestamp2"));
  if (!allIntegers(args)) return Fail(std::string(fn) + " requires integer timestamps");
  // Both comparisons are strict, so two equal timestamps answer false to IsBefore and to IsAfter
  // alike.
  int64_t a = args[0].asInteger(), b = args[1].asInteger();
  return Ok(Value::Boolean(before ? a < b : a > b));
}

// Weekday and IsWeekend: the UTC day of the week (0 Sunday) or the misuse answer.
std::expected<int, Value> utcWeekday(Args args, std::string_view fn) {
  // The error side carries a finished failure value, which Weekday and IsWeekend return unchanged.
  if (args.size() != 1) return std::unexpected(Fail(Requires(fn, 1, "timestamp")));
  if (!args[0].isInteger()) {
    return std::unexpected(Fail(std::string(fn) + " requires integer timestamp"));
  }
  base::CivilTime t = utc(args[0].asInteger());
  return base::Weekday(t.year, t.month, t.day);
}

// Range checks of MakeDate and MakeDateTime, in argument order; empty when all pass.
std::string checkFields(int64_t month, int64_t day) {
  if (month < 1 || month > 12) return "month must be between 1 and 12";
  // The upper limit is 31 whatever the month, so 31 April passes this check and reaches
  // UnixFromCivil as given.
  if (day < 1 || day > 31) return "day must be between 1 and 31";
  return {};
}

}  // namespace

Value Sleep(Args args) {
  if (args.size() != 1) return Fail(Requires("datetime.Sleep", 1, "seconds"));
  if (!args[0].isInteger()) return Fail(ArgumentMustBe("datetime.Sleep", "integer seconds"));
  int64_t seconds = args[0].asInteger();
  // Zero and negative counts skip the block and return null at once.
  if (seconds > 0) {
    int64_t ns;
    // The product overflows from 9223372037 seconds upwards; such waits are capped at INT64_MAX
    // nanoseconds, roughly 292 years.
    if (__builtin_mul_overflow(seconds, int64_t{1000000000}, &ns)) ns = INT64_MAX;
    // Scoped to this block: it is in force through BeforeBlocking and the whole sleep, and ends at
    // the closing brace before the result is built.
    value::ParkedScope parked;
    base::BeforeBlocking();
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  }
  return Ok(NullValue);
}

Value Duration(Args args) {
  if (args.size() != 2) return Fail(Requires("datetime.Duration", 2, "value, unit"));
  if (!args[0].isInteger() || !args[1].isString()) {
    return Fail("datetime.Duration requires integer value and string unit");
  }
  std::string_view unit = args[1].as<value::String>()->view();
  // The match is exact, so "day" and "Days" are both refused. The amount has no range check, and
  // negative values are accepted.
  if (unit != "seconds" && unit != "minutes" && unit != "hours" && unit != "days") {
    return Fail("invalid unit '" + std::string(unit) +
                "'. Valid units: seconds, minutes, hours, days");
  }
  // Amount and unit are stored as given; the other builtins here read the object through
  // ToSeconds.
  return Ok(Value(value::MakeRef<value::Duration>(args[0].asInteger(), std::string(unit))));
}

Value AddDuration(Args args) { return shiftByDuration(args, "datetime.AddDuration", false); }

Value SubtractDuration(Args args) {
  return shiftByDuration(args, "datetime.SubtractDuration", true);
}

Value DurationBetween(Args args) {
  if (args.size() != 2) {
    return Fail(Requires("datetime.DurationBetween", 2, "timestamp1, timestamp2"));
  }
  if (!allIntegers(args)) return Fail("datetime.DurationBetween requires two integer timestamps");
  uint64_t a = static_cast<uint64_t>(args[0].asInteger());
  uint64_t b = static_cast<uint64_t>(args[1].asInteger());
  // The order is decided on the signed values, because as unsigned numbers -5 would rank above 10.
  // Subtracting the earlier from the later makes the argument order irrelevant: 10 and -5 give 15
  // seconds either way.
  bool aLater = args[0].asInteger() > args[1].asInteger();
  int64_t distance = static_cast<int64_t>(aLater ? a - b : b - a);
  return Ok(Value(value::MakeRef<value::Duration>(distance, "seconds")));
}

Value FormatDuration(Args args) {
  if (auto bad = checkDuration(args, "datetime.FormatDuration")) return *bad;
  int64_t seconds = args[0].as<value::Duration>()->ToSeconds();
  // Zero needs its own answer, since the loop below skips every unit with a zero count and would
  // leave the text empty.
  if (seconds == 0) return Ok(value::MakeString("0s"));
  // A negative span is its magnitude after a minus sign ("-1m 30s").
  std::string out = seconds < 0 ? "-" : "";
  // Negating INT64_MIN as a signed number would overflow; subtracting from zero in unsigned
  // arithmetic gives its magnitude, 2^63.
  uint64_t s = seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  // Must run from largest to smallest, as each unit divides what the previous ones left over; the
  // final size of 1 uses up the remainder.
  const std::pair<uint64_t, char> units[] = {{86400, 'd'}, {3600, 'h'}, {60, 'm'}, {1, 's'}};
  bool first = true;
  for (const auto& [size, letter] : units) {
    uint64_t n = s / size;
    // Units with no count are left out: 93784 becomes "1d 2h 3m 4s", but 3605 becomes "1h 5s".
    if (n == 0) continue;
    s -= n * size;
    if (!first) out += ' ';
    out += std::to_string(n) + letter;
    first = false;
  }
  return Ok(value::MakeString(out));
}

Value DurationToSeconds(Args args) {
  if (auto bad = checkDuration(args, "datetime.DurationToSeconds")) return *bad;
  return Ok(Value::Integer(args[0].as<value::Duration>()->ToSeconds()));
}

Value AddDays(Args args) { return addCalendar(args, "datetime.AddDays", "days", Unit::kDays); }

Value AddMonths(Args args) {
  return addCalendar(args, "datetime.AddMonths", "months", Unit::kMonths);
}

Value AddYears(Args args) { return addCalendar(args, "datetime.AddYears", "years", Unit::kYears); }

Value Weekday(Args args) {
  auto weekday = utcWeekday(args, "datetime.Weekday");
  if (!weekday) return weekday.error();
  return Ok(value::MakeString(kWeekdays[*weekday]));
}

Value IsWeekend(Args args) {
  auto weekday = utcWeekday(args, "datetime.IsWeekend");
  if (!weekday) return weekday.error();
  return Ok(Value::Boolean(*weekday == 0 || *weekday == 6));
}

Value MakeDate(Args args) {
  if (args.size() != 3) return Fail(Requires("datetime.MakeDate", 3, "year, month, day"));
  if (!allIntegers(args)) return Fail("datetime.MakeDate requires integer year, month, and day");
  int64_t year = args[0].asInteger(), month = args[1].asInteger(), day = args[2].asInteger();
  // Only month and day are checked; the year goes through with any value.
  if (std::string bad = checkFields(month, day); !bad.empty()) return Fail(std::move(bad));
  return Ok(Value::Integer(base::UnixFromCivil(year, month, day, 0, 0, 0)));
}

Value MakeDateTime(Args args) {
  if (args.size() != 6) {
    return Fail(
        "datetime.MakeDateTime requires exactly six arguments (year, month, day, hour, minute, "
        "second)");
  }
  if (!allIntegers(args)) {
    return Fail(
        "datetime.MakeDateTime requires integer year, month, day, hour, minute, and second");
  }
  int64_t f[6];
  // Slots follow the argument order, year at 0 through second at 5, which the checks and the final
  // call rely on.
  for (size_t i = 0; i < 6; ++i) f[i] = args[i].asInteger();
  if (std::string bad = checkFields(f[1], f[2]); !bad.empty()) return Fail(std::move(bad));
  if (f[3] < 0 || f[3] > 23) return Fail("hour must be between 0 and 23");
  if (f[4] < 0 || f[4] > 59) return Fail("minute must be between 0 and 59");
  // A leap second written as 60 is refused.
  if (f[5] < 0 || f[5] > 59) return Fail("second must be between 0 and 59");
  return Ok(Value::Integer(base::UnixFromCivil(f[0], f[1], f[2], f[3], f[4], f[5])));
}

Value DaysInMonth(Args args) {
  if (args.size() != 2) return Fail(Requires("datetime.DaysInMonth", 2, "year, month"));
  if (!allIntegers(args)) return Fail("datetime.DaysInMonth requires integer year and month");
  int64_t year = args[0].asInteger(), month = args[1].asInteger();
  if (month < 1 || month > 12) return Fail("month must be between 1 and 12");
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // The range check above keeps the index within 0 to 11. The condition adds 1 when true, so
  // February 2024 gives 29.
  return Ok(Value::Integer(kLengths[month - 1] + (month == 2 && leap)));
}

Value IsBefore(Args args) { return compareTimestamps(args, "datetime.IsBefore", true); }

Value IsAfter(Args args) { return compareTimestamps(args, "datetime.IsAfter", false); }

Value IsSameDay(Args args) {
  if (args.size() != 2) return Fail(Requires("datetime.IsSameDay", 2, "timestamp1, timestamp2"));
  if (!allIntegers(args)) return Fail("datetime.IsSameDay requires integer timestamps");
  // Calendar dates are compared, not the distance between instants: 86399 and 86400 are one second
  // apart but fall on 1 and 2 January 1970, so the answer is false.
  base::CivilTime a = utc(args[0].asInteger()), b = utc(args[1].asInteger());
  return Ok(Value::Boolean(a.year == b.year && a.month == b.month && a.day == b.day));
}

}  // namespace morvith::stdlib::modules::datetime
