// Zone lookup by name and calendar readings of instants in a zone, over the system's zone
// database. Names: "" and "UTC" are UTC, "Local" the process's zone (TZ or the system setting),
// anything else an IANA name such as "Europe/Paris".
#pragma once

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

struct ZoneRules;  // a loaded zone file (zones.cc)

class Zone {
 public:
  // The zone named `name`, or the lookup's error text ("unknown time zone Mars/Base").
  static std::expected<Zone, std::string> Load(std::string_view name);
  static Zone UTC();
  static Zone Local();

  ZoneReading At(int64_t unixSeconds) const;
  // The offset in effect at a wall-clock reading of this zone. A reading that falls in a gap
  // (clocks moved forward) gets the offset after the change; one that falls in an overlap
  // (clocks moved back) the offset before it, i.e. the earlier of the two instants.
  int OffsetAtCivil(int64_t year, int month, int day, int hour, int minute, int second) const;

 private:
  explicit Zone(const ZoneRules* rules) : rules_(rules) {}
  const ZoneRules* rules_;  // loaded once per name, kept for the process
};

// The current time as Unix seconds, fractions dropped.
int64_t UnixNow();

}  // namespace morvith::stdlib::modules::datetime
