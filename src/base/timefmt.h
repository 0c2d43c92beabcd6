// Time formatting driven by reference layouts ("2006-01-02 15:04:05.000", "Mon Jan _2", "Z07:00"):
// each element of the reference time in the layout is replaced by that part of the given time.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace morvith::base {

// A wall-clock reading in some zone. Weekday and day of year are derived from the date.
struct CivilTime {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  std::string zoneName;   // may be empty: "MST" then prints the numeric offset
  int offsetSeconds = 0;  // east of UTC
};

// Named layouts.
inline constexpr std::string_view kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kLayoutRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kLayoutKitchen = "3:04PM";
inline constexpr std::string_view kLayoutStamp = "Jan _2 15:04:05";

// Layout elements: 2006 06 01 1 Jan January 02 2 _2 __2 002 15 03 3 04 4 05 5 PM pm Mon Monday
// MST, the offsets -0700 -07:00 -07 -070000 -07:00:00 and their Z forms (Z for UTC), and
// fractional seconds .000 / ,000 (fixed digits) and .999 / ,999 (trailing zeros dropped).
// Everything else is copied literally.
std::string FormatTime(std::string_view layout, const CivilTime& t);

// The civil time of a Unix instant seen at a fixed offset.
CivilTime CivilFromUnix(int64_t seconds, int nanoseconds, int offsetSeconds, std::string zoneName);
// The current time in the local zone (TZ or the system's zone).
CivilTime LocalNow();
// A Unix instant in the local zone, with the zone's abbreviation.
CivilTime LocalCivil(int64_t seconds, int nanoseconds);
// localtime_r and mktime for the whole process. The C library makes its zone strings under a
// lock of its own, which race detectors cannot see; every conversion of ours goes through one
// lock so that a zone string is never read in one thread while another is making it. The
// result's tm_zone is cleared: LocalCivil carries the abbreviation.
struct tm LocalTm(time_t seconds);
time_t LocalMktime(struct tm& tm);
// The Unix seconds of a UTC calendar reading, normalised the way calendars carry: month 13 is
// January of the next year, day 0 the last day of the month before, and so on for any sign.
int64_t UnixFromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                      int64_t second);
// Day of week, 0 = Sunday, and day of year, 1-based.
int Weekday(int64_t year, int month, int day);
int YearDay(int64_t year, int month, int day);

// The current local time as "2006-01-02 15:04:05.000" (trace log lines).
std::string LocalStamp();
// The current local time as "2006/01/02 15:04:05" (the fatal log line prefix).
std::string LogStamp();

}  // namespace morvith::base
