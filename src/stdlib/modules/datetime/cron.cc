// A field is read by the first rule that fits: "*", a "*/n" step, a comma list of fields, an
// "a-b" range, or a number. Matching works on bit masks; the search skips whole days and hours
// that cannot match, which finds the same first minute as testing every minute in turn.
#include "stdlib/modules/datetime/cron.h"

#include <vector>

#include "base/strconv.h"
#include "base/timefmt.h"
#include "base/unicode.h"

namespace morvith::stdlib::modules::datetime {
namespace {

using Values = std::vector<int64_t>;

std::optional<int64_t> number(std::string_view s) {
  auto n = base::Atoi(s);
  if (!n) return std::nullopt;
  return *n;
}

bool parseField(std::string_view f, int64_t lo, int64_t hi, Values& out) {
  if (f == "*") {
    for (int64_t v = lo; v <= hi; ++v) out.push_back(v);
    return true;
  }
  if (f.starts_with("*/")) {
    auto step = number(f.substr(2));
    if (!step || *step <= 0) return false;
    for (int64_t v = lo;; v += *step) {
      out.push_back(v);
      if (hi - v < *step) break;
    }
    return true;
  }
  if (f.find(',') != std::string_view::npos) {
    size_t start = 0;
    for (;;) {
      size_t comma = f.find(',', start);
      if (!parseField(f.substr(start, comma - start), lo, hi, out)) return false;
      if (comma == std::string_view::npos) return true;
      start = comma + 1;
    }
  }
  if (size_t dash = f.find('-'); dash != std::string_view::npos) {
    if (f.find('-', dash + 1) != std::string_view::npos) return false;
    auto a = number(f.substr(0, dash));
    auto b = number(f.substr(dash + 1));
    if (!a || !b || *a < lo || *a > *b || *b > hi) return false;
    for (int64_t v = *a; v <= *b; ++v) out.push_back(v);
    return true;
  }
  auto n = number(f);
  if (!n || *n < lo || *n > hi) return false;
  out.push_back(*n);
  return true;
}

// The lists as bit sets, with the two counts the day rule looks at.
struct Mask {
  uint64_t minutes = 0, hours = 0, days = 0, months = 0, weekdays = 0;
  bool everyDay = false;      // exactly 31 day-of-month entries
  bool everyWeekday = false;  // exactly 8 day-of-week entries

  explicit Mask(const value::CronFields& f) {
    auto bits = [](const Values& vs) {
      uint64_t m = 0;
      for (int64_t v : vs) m |= uint64_t{1} << (v & 63);
      return m;
    };
    minutes = bits(f.minutes);
    hours = bits(f.hours);
    days = bits(f.days);
    months = bits(f.months);
    for (int64_t w : f.weekdays) weekdays |= uint64_t{1} << (w == 7 ? 0 : w);
    everyDay = f.days.size() == 31;
    everyWeekday = f.weekdays.size() == 8;
  }

  bool dayMatches(const base::CivilTime& t) const {
    bool d = days >> t.day & 1;
    bool w = weekdays >> base::Weekday(t.year, t.month, t.day) & 1;
    if (everyDay) return everyWeekday || w;
    if (everyWeekday) return d;
    return d || w;
  }
};

constexpr int64_t kSearchMinutes = 366 * 1440;

}  // namespace

std::optional<value::CronFields> ParseCronExpression(std::string_view expression) {
  std::vector<std::string_view> parts = base::Fields(expression);
  if (parts.size() != 5) return std::nullopt;
  value::CronFields f;
  if (!parseField(parts[0], 0, 59, f.minutes) || !parseField(parts[1], 0, 23, f.hours) ||
      !parseField(parts[2], 1, 31, f.days) || !parseField(parts[3], 1, 12, f.months) ||
      !parseField(parts[4], 0, 7, f.weekdays)) {
    return std::nullopt;
  }
  return f;
}

std::expected<int64_t, std::string> NextCronTime(const value::CronFields& fields, int64_t from) {
  const std::string kNotFound = "no valid execution time found within the next year";
  Mask mask(fields);
  // The minute after the one holding `from` (rounded towards the past).
  __int128 start = (__int128{from / 60} - (from % 60 < 0)) * 60 + 60;
  if (start > INT64_MAX) return std::unexpected(kNotFound);
  int64_t t = static_cast<int64_t>(start), last;
  if (__builtin_add_overflow(t, (kSearchMinutes - 1) * 60, &last)) last = INT64_MAX;
  while (t <= last) {
    base::CivilTime c = base::CivilFromUnix(t, 0, 0, "UTC");
    int64_t skip = 60;
    if (!(mask.months >> c.month & 1) || !mask.dayMatches(c)) {
      skip = 86400 - c.hour * 3600 - c.minute * 60;  // on to the next midnight
    } else if (!(mask.hours >> c.hour & 1)) {
      skip = 3600 - c.minute * 60;  // on to the next hour
    } else if (mask.minutes >> c.minute & 1) {
      return t;
    }
    if (__builtin_add_overflow(t, skip, &t)) break;
  }
  return std::unexpected(kNotFound);
}

void AdvanceCronJob(value::CronJob& job, int64_t now) {
  if (job.Stopped() || now < job.NextRun()) return;
  if (auto next = NextCronTime(job.Fields(), now)) job.NextRun().store(*next);
}

}  // namespace morvith::stdlib::modules::datetime
