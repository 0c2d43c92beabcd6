// The zone-file reader against the C library's own reading of the same zone files
// (localtime_r), over zones with unusual rules, and its answers for wall-clock readings in the
// gaps and overlaps that clock changes make.
#include "stdlib/modules/datetime/zones.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace morvith::stdlib::modules::datetime {
namespace {

// Restores TZ=UTC (what the tests run with) when a test ends.
struct ZoneEnvironment {
  explicit ZoneEnvironment(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneEnvironment() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST(DatetimeZonesTest, ReadingsAgreeWithTheCLibrary) {
  // Southern hemisphere, half-hour and 45-minute offsets, negative summer time (Dublin), a
  // 30-minute shift (Lord Howe), a zone that skipped a day (Apia), rules past the last written
  // transition (2100).
  const char* zones[] = {"Europe/Paris",     "America/New_York", "Australia/Sydney",
                         "Asia/Kolkata",     "America/Sao_Paulo", "Pacific/Apia",
                         "Europe/Dublin",    "Africa/Casablanca", "Asia/Tehran",
                         "Pacific/Chatham",  "Antarctica/Troll",  "America/St_Johns",
                         "Australia/Lord_Howe", "America/Santiago"};
  for (const char* name : zones) {
    ZoneEnvironment env(name);
    auto zone = Zone::Load(name);
    ASSERT_TRUE(zone) << name;
    int mismatches = 0;
    // 1950 to 2150, every 3 days and an hour.
    for (int64_t t = -631152000; t < 5680281600 && mismatches < 3; t += 3 * 86400 + 3607) {
      time_t tt = static_cast<time_t>(t);
      struct tm tm;
      ASSERT_NE(::localtime_r(&tt, &tm), nullptr);
      ZoneReading r = zone->At(t);
      bool same = r.offsetSeconds == tm.tm_gmtoff && r.abbreviation == tm.tm_zone &&
                  r.civil.year == tm.tm_year + 1900 && r.civil.month == tm.tm_mon + 1 &&
                  r.civil.day == tm.tm_mday && r.civil.hour == tm.tm_hour &&
                  r.civil.minute == tm.tm_min && r.civil.second == tm.tm_sec;
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << name << " at " << t << ": " << r.offsetSeconds << " " << r.abbreviation
                      << ", C library " << tm.tm_gmtoff << " " << tm.tm_zone;
      }
    }
  }
}

TEST(DatetimeZonesTest, WallClockReadingsInGapsAndOverlaps) {
  struct Case {
    const char* zone;
    int year, month, day, hour, minute;
    int offset;
  } cases[] = {
      {"Europe/Paris", 2024, 3, 31, 2, 30, 7200},    // gap: the offset after the change
      {"Europe/Paris", 2024, 10, 27, 2, 30, 7200},   // overlap: the earlier instant's offset
      {"Europe/Paris", 2024, 10, 27, 3, 0, 3600},    // just after the overlap
      {"Europe/Paris", 2024, 3, 31, 1, 59, 3600},    // just before the gap
      {"America/New_York", 2090, 3, 12, 2, 30, -14400},  // gap, from the rule
      {"America/New_York", 2090, 11, 5, 1, 30, -14400},  // overlap, from the rule
      {"Australia/Sydney", 2024, 4, 7, 2, 30, 39600},    // southern overlap
      {"Australia/Sydney", 2024, 10, 6, 2, 30, 39600},   // southern gap
      {"Pacific/Apia", 2011, 12, 30, 12, 0, 50400},      // the skipped day
      {"Asia/Kolkata", 2024, 6, 1, 12, 0, 19800},
  };
  for (const Case& c : cases) {
    auto zone = Zone::Load(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    EXPECT_EQ(zone->OffsetAtCivil(c.year, c.month, c.day, c.hour, c.minute, 0), c.offset)
        << c.zone << " " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
        << c.minute;
  }
}

TEST(DatetimeZonesTest, NamesThatAreNoZones) {
  // Files of the zone directory that are not zone files, leap-second zones, directories.
  for (const char* name : {"zone.tab", "right/UTC", "Europe", "Nowhere", "tzdata.zi"}) {
    auto zone = Zone::Load(name);
    ASSERT_FALSE(zone) << name;
    EXPECT_EQ(zone.error(), "unknown time zone " + std::string(name));
  }
  EXPECT_EQ(Zone::Load("../etc/passwd").error(), "time: invalid location name");
}

TEST(DatetimeZonesTest, LocalZoneFromTZ) {
  {
    ZoneEnvironment env(":Asia/Tokyo");
    EXPECT_EQ(Zone::Local().At(0).offsetSeconds, 32400);
  }
  {
    ZoneEnvironment env("No/Such_Zone");  // unknown: UTC
    EXPECT_EQ(Zone::Local().At(0).abbreviation, "UTC");
  }
}

}  // namespace
}  // namespace morvith::stdlib::modules::datetime
