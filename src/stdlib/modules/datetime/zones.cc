// Zone names are resolved as the zone database names them; cctz's own pseudo-names ("Fixed/...")
// are not zone names of the database and are refused like any unknown name.
#include "stdlib/modules/datetime/zones.h"

#include <time.h>

#include <chrono>

namespace morvith::stdlib::modules::datetime {
namespace {

using Seconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

}  // namespace

std::expected<Zone, std::string> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return UTC();
  if (name == "Local") return Local();
  // Names are looked up as files below the zone directory: nothing may climb out of it.
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name[0] == '\\') {
    return std::unexpected(std::string("time: invalid location name"));
  }
  cctz::time_zone tz;
  if (name.starts_with("Fixed/") || !cctz::load_time_zone(std::string(name), &tz)) {
    return std::unexpected("unknown time zone " + std::string(name));
  }
  return Zone(tz);
}

Zone Zone::UTC() { return Zone(cctz::utc_time_zone()); }

Zone Zone::Local() { return Zone(cctz::local_time_zone()); }

ZoneReading Zone::At(int64_t unixSeconds) const {
  auto lookup = tz_.lookup(Seconds(std::chrono::seconds(unixSeconds)));
  ZoneReading r;
  r.offsetSeconds = lookup.offset;
  r.abbreviation = lookup.abbr;
  const cctz::civil_second& cs = lookup.cs;
  r.civil.year = cs.year();
  r.civil.month = cs.month();
  r.civil.day = cs.day();
  r.civil.hour = cs.hour();
  r.civil.minute = cs.minute();
  r.civil.second = cs.second();
  r.civil.zoneName = lookup.abbr;
  r.civil.offsetSeconds = lookup.offset;
  return r;
}

int Zone::OffsetAtCivil(int64_t year, int month, int day, int hour, int minute, int second) const {
  auto civil = tz_.lookup(cctz::civil_second(year, month, day, hour, minute, second));
  return tz_.lookup(civil.pre).offset;
}

int64_t UnixNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

}  // namespace morvith::stdlib::modules::datetime
