// Layout scanning finds the next element left to right; the first matching element at a
// position wins, so "January" is tried before "Jan" and "002" before plain digits.
#include "base/timefmt.h"

#include <time.h>

#include <array>
#include <mutex>

namespace morvith::base {
namespace {

// Converts between Unix seconds and calendar fields, reads the local zone, and prints a CivilTime
// by a layout whose parts are written as a sample date. FormatTime drives the printing: it asks
// nextChunk for the next element, copies the literal text before it, appends the field and resumes
// behind the element. The date arithmetic works in 400-year eras with years that start in March,
// which puts the leap day last. Calls into the C library's local time functions share one lock,
// and zone names are copied while it is held.
constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

enum class Elem {
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  kIsoSecondsTz,       // Z070000
  kIsoColonSecondsTz,  // Z07:00:00
  kIsoTz,              // Z0700
  kIsoColonTz,         // Z07:00
  kIsoShortTz,         // Z07
  kNumSecondsTz,       // -070000
  kNumColonSecondsTz,  // -07:00:00
  kNumTz,              // -0700
  kNumColonTz,         // -07:00
  kNumShortTz,         // -07
  kFrac0,              // .000
  kFrac9,              // .999
};

// One scanning step: the literal text up to an element, the element itself and where to go on.
struct Chunk {
  size_t literalEnd;  // layout[start, literalEnd) is copied as is
  Elem elem;
  size_t next;  // scanning resumes here
  // Set for fraction elements only, as the count of 0s or 9s; sep then keeps the '.' or ',' the
  // layout used.
  int digits = 0;
  char sep = '.';
};

// i must not exceed s.size(), or substr throws. Near the end substr returns a shorter view, which
// then compares unequal.
bool startsWith(std::string_view s, size_t i, std::string_view p) {
  return s.substr(i, p.size()) == p;
}

bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// "Jan" and "Mon" followed by a small letter are words ("Janet", "Monthly"), not elements.
bool lowerAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= 'a' && s[i] <= 'z'; }

// from is where the last element ended. Text that matches no element is passed over and ends up in
// the literal part.
Chunk nextChunk(std::string_view l, size_t from) {
  for (size_t i = from; i < l.size(); ++i) {
    auto at = [&](Elem e, size_t len) { return Chunk{i, e, i + len}; };
    switch (l[i]) {
      case 'J':
        if (startsWith(l, i, "Jan")) {
          if (startsWith(l, i, "January")) return at(Elem::kLongMonth, 7);
          if (!lowerAt(l, i + 3)) return at(Elem::kMonth, 3);
        }
        break;
      case 'M':
        if (startsWith(l, i, "Mon")) {
          if (startsWith(l, i, "Monday")) return at(Elem::kLongWeekDay, 6);
          if (!lowerAt(l, i + 3)) return at(Elem::kWeekDay, 3);
        }
        if (startsWith(l, i, "MST")) return at(Elem::kTZ, 3);
        break;
      case '0':
        // The second digit indexes the table: "01" picks the month at index 0 and "06" the
        // two-digit year at index 5.
        if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
          constexpr Elem kZero[] = {Elem::kZeroMonth,  Elem::kZeroDay,    Elem::kZeroHour12,
                                    Elem::kZeroMinute, Elem::kZeroSecond, Elem::kYear};
          return at(kZero[l[i + 1] - '1'], 2);
        }
        if (startsWith(l, i, "002")) return at(Elem::kZeroYearDay, 3);
        break;
      case '1':
        // There is no fall-back to literal text here: a '1' in a layout is the month unless it
        // starts "15". The digits 2 to 5 likewise become elements.
        return startsWith(l, i, "15") ? at(Elem::kHour, 2) : at(Elem::kNumMonth, 1);
      case '2':
        return startsWith(l, i, "2006") ? at(Elem::kLongYear, 4) : at(Elem::kDay, 1);
      case '_':
        if (startsWith(l, i, "_2")) {
          // "_2006" is a literal underscore before the year.
          if (startsWith(l, i, "_2006")) return Chunk{i + 1, Elem::kLongYear, i + 5};
          return at(Elem::kUnderDay, 2);
        }
        if (startsWith(l, i, "__2")) return at(Elem::kUnderYearDay, 3);
        break;
      case '3':
        return at(Elem::kHour12, 1);
      case '4':
        return at(Elem::kMinute, 1);
      case '5':
        return at(Elem::kSecond, 1);
      case 'P':
        if (startsWith(l, i, "PM")) return at(Elem::kPM, 2);
        break;
      case 'p':
        if (startsWith(l, i, "pm")) return at(Elem::kpm, 2);
        break;
      case '-':
        // Longer forms must be tried before their own prefixes; testing "-07" first would leave
        // the "00" of "-0700" behind as text.
        if (startsWith(l, i, "-070000")) return at(Elem::kNumSecondsTz, 7);
        if (startsWith(l, i, "-07:00:00")) return at(Elem::kNumColonSecondsTz, 9);
        if (startsWith(l, i, "-0700")) return at(Elem::kNumTz, 5);
        if (startsWith(l, i, "-07:00")) return at(Elem::kNumColonTz, 6);
        if (startsWith(l, i, "-07")) return at(Elem::kNumShortTz, 3);
        break;
      case 'Z':
        if (startsWith(l, i, "Z070000")) return at(Elem::kIsoSecondsTz, 7);
        if (startsWith(l, i, "Z07:00:00")) return at(Elem::kIsoColonSecondsTz, 9);
        if (startsWith(l, i, "Z0700")) return at(Elem::kIsoTz, 5);
        if (startsWith(l, i, "Z07:00")) return at(Elem::kIsoColonTz, 6);
        if (startsWith(l, i, "Z07")) return at(Elem::kIsoShortTz, 3);
        break;
      case '.':
      case ',':
        // A run of 0s or 9s after the separator, not followed by another digit.
        if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
          char ch = l[i + 1];
          size_t j = i + 1;
          while (j < l.size() && l[j] == ch) ++j;
          // ".000" gives three digits. ".0001" is no fraction element, because another digit
          // follows the zeros.
          if (!isDigitAt(l, j)) {
            Chunk c{i, ch == '0' ? Elem::kFrac0 : Elem::kFrac9, j};
            c.digits = static_cast<int>(j - (i + 1));
            c.sep = l[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // Nothing left to match: the rest of the layout is literal, and next at the end stops
  // FormatTime's loop.
  return Chunk{l.size(), Elem::kNone, l.size()};
}

// Appends x in decimal, zero-padded to width; negative numbers get the sign before the padding.
void appendInt(std::string& b, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b.push_back('-');
    // Negating as unsigned also works for the lowest int64_t, whose positive counterpart does not
    // fit in the signed type.
    u = 0 - u;
  }
  char buf[24];
  int n = 0;
  // Digits come out lowest first and are reversed below. The do loop makes zero print one digit.
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  // width does not count the sign: -5 with width 4 gives "-0005".
  for (int pad = width - n; pad > 0; --pad) b.push_back('0');
  while (n > 0) b.push_back(buf[--n]);
}

// nanos must lie in 0 to 999999999, because the cut below relies on exactly nine digits having
// been written.
void appendNano(std::string& b, int nanos, int digits, char sep, bool trim) {
  if (trim && (digits == 0 || nanos == 0)) return;
  size_t start = b.size();
  b.push_back(sep);
  appendInt(b, nanos, 9);
  // Cuts without rounding: 129999999 at three digits prints ".129". Asking for more than nine
  // digits still prints nine.
  if (digits < 9) b.resize(b.size() - 9 + static_cast<size_t>(digits));
  if (trim) {
    while (b.size() > start && b.back() == '0') b.pop_back();
    // If the kept digits were all zero, the separator goes too: 500 ns at three digits is ".000",
    // then ".", then nothing.
    if (b.size() == start + 1) b.pop_back();
  }
}

using Wide = __int128;

// Rounds toward minus infinity where '/' rounds toward zero. floorDiv(-1, 86400) is -1, so the
// second before the epoch belongs to the day before it.
template <class I>
I floorDiv(I a, I b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12). Wide, so that any 64-bit
// year and day offset computes without overflow.
Wide daysFromCivil(Wide y, int m, Wide d) {
  // January and February count as months of the year before, so the leap day falls at the end and
  // does not shift the month offsets.
  y -= m <= 2;
  Wide era = floorDiv<Wide>(y, 400);
  Wide yoe = y - era * 400;
  // March becomes 0 and February 11.
  Wide mp = (m + 9) % 12;
  // The fraction yields the days before a month counted from March: for April, mp = 1 and (153 +
  // 2) / 5 = 31.
  Wide doy = (153 * mp + 2) / 5 + d - 1;
  Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days. 719468 is the distance from 0000-03-01 to 1970-01-01, whose own sum is
  // 4 * 146097 + 135080 = 719468, giving day 0.
  return era * 146097 + doe - 719468;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

int Weekday(int64_t year, int month, int day) {
  // The calendar repeats every 400 years (a whole number of weeks), which keeps any year safe.
  Wide days = daysFromCivil(year, month, day);
  // Returns 0 for Sunday, matching kDays. The second modulo lifts negative remainders: for
  // 1969-12-31 days is -1, and -1 + 4 = 3 is Wednesday.
  return static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

// Accepts fields outside their usual ranges and carries them over, so callers can do date
// arithmetic by adding to a field.
int64_t UnixFromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                      int64_t second) {
  Wide m = Wide(month) - 1;
  // Month 13 gives m = 12 and carry 1, January of the next year. Month 0 gives m = -1 and carry
  // -1, December of the year before.
  Wide carry = floorDiv<Wide>(m, 12);
  // The date is taken at the first of the month and the day added as an offset, so day 0 is the
  // last day of the previous month.
  Wide days =
      daysFromCivil(Wide(year) + carry, static_cast<int>(m - carry * 12) + 1, 1) + (Wide(day) - 1);
  Wide secs = days * 86400 + Wide(hour) * 3600 + Wide(minute) * 60 + second;
  // Instants beyond the 64-bit range wrap (two's complement).
  return static_cast<int64_t>(static_cast<uint64_t>(secs));
}

// Counts from 1 for January 1. March 1 is 59 + 1 = 60, or 61 in a leap year.
int YearDay(int64_t year, int month, int day) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int yd = kBefore[(month - 1) % 12] + day;
  if (month > 2 && isLeap(year)) ++yd;
  return yd;
}

CivilTime CivilFromUnix(int64_t seconds, int nanoseconds, int offsetSeconds, std::string zoneName) {
  int64_t local;
  // If adding the offset would overflow, the fields are computed from the unshifted seconds.
  if (__builtin_add_overflow(seconds, offsetSeconds, &local)) local = seconds;
  int64_t days = floorDiv<int64_t>(local, 86400);
  int64_t secs = local % 86400;  // not local - days * 86400, which overflows near the ends
  // For local = -1, days is -1 and secs becomes 86399, which is 23:59:59 of the previous day.
  if (secs < 0) secs += 86400;
  // Civil date from days since the epoch (eras of 400 years).
  int64_t z = days + 719468;
  int64_t era = floorDiv<int64_t>(z, 146097);
  int64_t doe = z - era * 146097;
  // Removes the leap days before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 would otherwise give year 400 instead of 399.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year. For the epoch day, yoe is 369 and era 4,
  // so the year is 369 + 1600 + 1 = 1970.
  t.year = yoe + era * 400 + (t.month <= 2);
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  t.nanosecond = nanoseconds;
  t.zoneName = std::move(zoneName);
  t.offsetSeconds = offsetSeconds;
  return t;
}

namespace {
// The function-local static is created on first use, so the lock is ready even for callers that
// run during static initialization.
std::mutex& localZoneLock() {
  static std::mutex m;
  return m;
}
}  // namespace

// tm_zone is cleared because it points into the C library's zone data, which may change once the
// lock is released. Callers needing the name use LocalCivil.
struct tm LocalTm(time_t seconds) {
  struct tm tm {};
  std::lock_guard lock(localZoneLock());
  ::localtime_r(&seconds, &tm);
  tm.tm_zone = nullptr;
  return tm;
}

time_t LocalMktime(struct tm& tm) {
  std::lock_guard lock(localZoneLock());
  // mktime also normalizes the fields of tm in place. It returns -1 on failure, which is a valid
  // time as well.
  time_t t = ::mktime(&tm);
  tm.tm_zone = nullptr;
  return t;
}

// Takes just the offset and zone name from the C library; the date fields come from CivilFromUnix.
CivilTime LocalCivil(int64_t seconds, int nanoseconds) {
  struct tm tm {};
  std::string zone;
  {
    std::lock_guard lock(localZoneLock());
    time_t secs = static_cast<time_t>(seconds);
    ::localtime_r(&secs, &tm);
    // Copied while the lock is held, since the pointer refers to library storage.
    if (tm.tm_zone != nullptr) zone = tm.tm_zone;
  }
  return CivilFromUnix(seconds, nanoseconds, static_cast<int>(tm.tm_gmtoff), std::move(zone));
}

CivilTime LocalNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return LocalCivil(ts.tv_sec, static_cast<int>(ts.tv_nsec));
}

std::string LocalStamp() { return FormatTime("2006-01-02 15:04:05.000", LocalNow()); }

std::string LogStamp() { return FormatTime("2006/01/02 15:04:05", LocalNow()); }

std::string FormatTime(std::string_view layout, const CivilTime& t) {
  std::string b;
  b.reserve(layout.size() + 16);
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  // An out-of-range month becomes January, so that the table lookups below stay in bounds.
  int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
  size_t pos = 0;
  while (pos < layout.size()) {
    Chunk c = nextChunk(layout, pos);
    b.append(layout.substr(pos, c.literalEnd - pos));
    // An element is at least one character long, so pos advances on each pass and the loop ends.
    pos = c.next;
    switch (c.elem) {
      case Elem::kNone:
        break;
      case Elem::kYear:
        // The sign is dropped, so year -5 prints "05"; the long form keeps it and prints "-0005".
        appendInt(b, t.year < 0 ? -(t.year % 100) : t.year % 100, 2);
        break;
      case Elem::kLongYear:
        appendInt(b, t.year, 4);
        break;
      case Elem::kMonth:
        b.append(std::string_view(kMonths[month - 1]).substr(0, 3));
        break;
      case Elem::kLongMonth:
        b.append(kMonths[month - 1]);
        break;
      case Elem::kNumMonth:
        appendInt(b, month, 0);
        break;
      case Elem::kZeroMonth:
        appendInt(b, month, 2);
        break;
      case Elem::kWeekDay:
        b.append(std::string_view(kDays[Weekday(t.year, month, t.day)]).substr(0, 3));
        break;
      case Elem::kLongWeekDay:
        b.append(kDays[Weekday(t.year, month, t.day)]);
        break;
      case Elem::kDay:
        appendInt(b, t.day, 0);
        break;
      case Elem::kUnderDay:
        if (t.day < 10) b.push_back(' ');
        appendInt(b, t.day, 0);
        break;
      case Elem::kZeroDay:
        appendInt(b, t.day, 2);
        break;
      case Elem::kUnderYearDay: {
        int yd = YearDay(t.year, month, t.day);
        // Two tests pad to three columns: day 42 gets one space, day 5 gets both.
        if (yd < 100) b.push_back(' ');
        if (yd < 10) b.push_back(' ');
        appendInt(b, yd, 0);
        break;
      }
      case Elem::kZeroYearDay:
        appendInt(b, YearDay(t.year, month, t.day), 3);
        break;
      case Elem::kHour:
        appendInt(b, t.hour, 2);
        break;
      case Elem::kHour12:
        appendInt(b, hour12, 0);
        break;
      case Elem::kZeroHour12:
        appendInt(b, hour12, 2);
        break;
      case Elem::kMinute:
        appendInt(b, t.minute, 0);
        break;
      case Elem::kZeroMinute:
        appendInt(b, t.minute, 2);
        break;
      case Elem::kSecond:
        appendInt(b, t.second, 0);
        break;
      case Elem::kZeroSecond:
        appendInt(b, t.second, 2);
        break;
      case Elem::kPM:
        b.append(t.hour >= 12 ? "PM" : "AM");
        break;
      case Elem::kpm:
        b.append(t.hour >= 12 ? "pm" : "am");
        break;
      case Elem::kIsoSecondsTz:
      case Elem::kIsoColonSecondsTz:
      case Elem::kIsoTz:
      case Elem::kIsoColonTz:
      case Elem::kIsoShortTz:
      case Elem::kNumSecondsTz:
      case Elem::kNumColonSecondsTz:
      case Elem::kNumTz:
      case Elem::kNumColonTz:
      case Elem::kNumShortTz: {
        bool iso = c.elem == Elem::kIsoSecondsTz || c.elem == Elem::kIsoColonSecondsTz ||
                   c.elem == Elem::kIsoTz || c.elem == Elem::kIsoColonTz ||
                   c.elem == Elem::kIsoShortTz;
        // Z stands for an offset of exactly zero. An offset of 30 seconds is still written in
        // figures, even where its minutes are zero.
        if (iso && t.offsetSeconds == 0) {
          b.push_back('Z');
          break;
        }
        bool colon = c.elem == Elem::kIsoColonTz || c.elem == Elem::kNumColonTz ||
                     c.elem == Elem::kIsoColonSecondsTz || c.elem == Elem::kNumColonSecondsTz;
        bool withSeconds = c.elem == Elem::kIsoSecondsTz || c.elem == Elem::kNumSecondsTz ||
                           c.elem == Elem::kIsoColonSecondsTz || c.elem == Elem::kNumColonSecondsTz;
        bool shortForm = c.elem == Elem::kIsoShortTz || c.elem == Elem::kNumShortTz;
        // Whole minutes, rounded toward zero: -19800 seconds gives -330, printed as -0530 or
        // -05:30.
        int zone = t.offsetSeconds / 60;
        int abs = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
        // Forms with seconds take the sign of the whole offset, so -30s prints -00:00:30;
        // the others show the sign of the whole minutes.
        bool negative = withSeconds ? t.offsetSeconds < 0 : zone < 0;
        if (zone < 0) zone = -zone;
        b.push_back(negative ? '-' : '+');
        appendInt(b, zone / 60, 2);
        if (colon) b.push_back(':');
        // The short form stops after the hours, so an offset of +05:30 prints as "+05".
        if (!shortForm) appendInt(b, zone % 60, 2);
        if (withSeconds) {
          if (colon) b.push_back(':');
          appendInt(b, abs % 60, 2);
        }
        break;
      }
      case Elem::kTZ:
        if (!t.zoneName.empty()) {
          b.append(t.zoneName);
        } else {
          // Without a zone name the offset takes its place as sign, hours and minutes.
          int zone = t.offsetSeconds / 60;
          if (zone < 0) {
            b.push_back('-');
            zone = -zone;
          } else {
            b.push_back('+');
          }
          appendInt(b, zone / 60, 2);
          appendInt(b, zone % 60, 2);
        }
        break;
      case Elem::kFrac0:
      case Elem::kFrac9:
        // 9s drop trailing zeros and 0s keep them: 120 ms prints ".12" for ".999" and ".120" for
        // ".000".
        appendNano(b, t.nanosecond, c.digits, c.sep, c.elem == Elem::kFrac9);
        break;
    }
  }
  return b;
}

}  // namespace morvith::base
