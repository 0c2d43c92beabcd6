// Zone lookup by name and calendar readings of instants in a zone, over the system's zone
// database. Names: "" and "UTC" are UTC, "Local" the process's zone (TZ or the system setting),
// anything else an IANA name such as "Europe/Paris".
#pragma once

#include <cctz/time_zone.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace morvith::stdlib::modules::datetime {

// What a zone says about one instant.
struct ZoneReading {
  base::CivilTime civil;  // the wall-clock fields, with the zone's abbreviation and offset
  int offsetSeconds = 0;  // east of UTC
  std::string abbreviation;
};

class Zone {
 public:
  // The zone named `name`, or the lookup's error text ("unknown time zone Mars/Base").
  static std::expected<Zone, std::string> Load(std::string_view name);
  static Zone UTC();
  static Zone Local();

  ZoneReading At(int64_t unixSeconds) const;
  // The offset in effect at a wall-clock reading of this zone (the earlier one when the
  // reading falls in a gap or an overlap).
  int OffsetAtCivil(int64_t year, int month, int day, int hour, int minute, int second) const;

 private:
  explicit Zone(cctz::time_zone tz) : tz_(tz) {}
  cctz::time_zone tz_;  // a handle; the loaded zone data lives for the process
};

// The current time as Unix seconds, fractions dropped.
int64_t UnixNow();

}  // namespace morvith::stdlib::modules::datetime
