// Current time, calendar fields in the local zone, formatting and zones.
#include <optional>
#include <utility>
#include <vector>

#include "base/name_table.h"
#include "base/timefmt.h"
#include "stdlib/modules/datetime/builtins.h"
#include "stdlib/modules/datetime/zones.h"

namespace morvith::stdlib::modules::datetime {
namespace {

using value::NullValue;

// Two-letter country codes LocalTime understands, with the zone each stands for.
constexpr std::pair<std::string_view, std::string_view> kCountryZoneList[] = {
    {"US", "America/New_York"},
    {"CA", "America/Toronto"},
    {"MX", "America/Mexico_City"},
    {"BR", "America/Sao_Paulo"},
    {"AR", "America/Argentina/Buenos_Aires"},
    {"CL", "America/Santiago"},
    {"CO", "America/Bogota"},
    {"PE", "America/Lima"},
    {"UK", "Europe/London"},
    {"DE", "Europe/Berlin"},
    {"FR", "Europe/Paris"},
    {"IT", "Europe/Rome"},
    {"ES", "Europe/Madrid"},
    {"NL", "Europe/Amsterdam"},
    {"CH", "Europe/Zurich"},
    {"SE", "Europe/Stockholm"},
    {"NO", "Europe/Oslo"},
    {"RU", "Europe/Moscow"},
    {"PL", "Europe/Warsaw"},
    {"TR", "Europe/Istanbul"},
    {"GR", "Europe/Athens"},
    {"JP", "Asia/Tokyo"},
    {"CN", "Asia/Shanghai"},
    {"IN", "Asia/Kolkata"},
    {"KR", "Asia/Seoul"},
    {"TH", "Asia/Bangkok"},
    {"SG", "Asia/Singapore"},
    {"ID", "Asia/Jakarta"},
    {"MY", "Asia/Kuala_Lumpur"},
    {"PH", "Asia/Manila"},
    {"AU", "Australia/Sydney"},
    {"NZ", "Pacific/Auckland"},
    {"AE", "Asia/Dubai"},
    {"SA", "Asia/Riyadh"},
    {"IL", "Asia/Jerusalem"},
    {"ZA", "Africa/Johannesburg"},
    {"EG", "Africa/Cairo"},
};
// The two packed arrays stay parallel: entry i of the codes belongs to entry i of the zones, and
// LocalTime relies on that when it carries an index from one to the other. Keeping both columns in
// one pair list means a new country is one row and the indexes cannot slip.
constexpr auto kCountryCodes = base::PackField<kCountryZoneList, 0>();
constexpr auto kCountryZones = base::PackField<kCountryZoneList, 1>();

// The zones ListTimezones offers, in this order.
constexpr std::string_view kListedZoneList[] = {
    "UTC",
    "America/New_York",
    "America/Los_Angeles",
    "America/Chicago",
    "America/Denver",
    "America/Phoenix",
    "America/Anchorage",
    "America/Toronto",
    "America/Vancouver",
    "America/Mexico_City",
    "America/Sao_Paulo",
    "Europe/London",
    "Europe/Paris",
    "Europe/Berlin",
    "Europe/Rome",
    "Europe/Madrid",
    "Europe/Amsterdam",
    "Europe/Stockholm",
    "Europe/Moscow",
    "Asia/Tokyo",
    "Asia/Shanghai",
    "Asia/Hong_Kong",
    "Asia/Singapore",
    "Asia/Mumbai",
    "Asia/Dubai",
    "Asia/Seoul",
    "Asia/Bangkok",
    "Australia/Sydney",
    "Australia/Melbourne",
    "Australia/Perth",
    "Pacific/Auckland",
    "Pacific/Honolulu",
    "Pacific/Fiji",
    "Africa/Cairo",
    "Africa/Lagos",
    "Africa/Johannesburg",
};
constexpr auto kListedZones = base::PackNames<kListedZoneList>();

// The listed zones that the zone database can load: a name it lacks ("Asia/Mumbai" is not a
// zone of its own) is never offered, since every later use of it would fail.
const std::vector<std::string_view>& loadableZones() {
  // The filter runs once, on the first call, and the language makes that initialisation safe when
  // several threads arrive together. The result then stays fixed for the process, so a zone file
  // installed later does not appear in the list.
  static const auto* zones = [] {
    auto* names = new std::vector<std::string_view>();
    // The stored views point into the static name table, so they stay valid as long as the vector
    // does. Each successful load also leaves the zone's rules in the cache of Zone::Load, which
    // makes later uses of a listed name cheap.
    for (std::string_view name : kListedZones)
      if (Zone::Load(name)) names->push_back(name);
    return names;
  }();
  return *zones;
}

// The local calendar field `pick` of an Integer timestamp argument (Year, Month, Day).
template <class Pick>
Value localField(Args args, std::string_view fn, Pick pick) {
  if (args.size() != 1) return Fail(Requires(fn, 1, "timestamp"));
  if (!args[0].isInteger()) return Fail(ArgumentMustBe(fn, "integer timestamp"));
  // Zone::Local reads the environment on every call, so a changed TZ affects the next reading. The
  // field is taken after the zone's offset is applied: timestamp 0 is in 1970 in UTC but still in
  // 1969 at five hours west.
  base::CivilTime t = Zone::Local().At(args[0].asInteger()).civil;
  return Ok(Value::Integer(pick(t)));
}

// A single String zone-name argument checked the common way.
std::optional<Value> checkZoneArg(Args args, std::string_view fn, std::string_view kindMessage) {
  // The count must be tested before the type, because args[0] does not exist for an empty list. An
  // empty optional means the argument passed; otherwise it holds the finished failure, which the
  // caller returns as it is.
  if (args.size() != 1) return Fail(Requires(fn, 1, "timezone"));
  if (!args[0].isString()) return Fail(std::string(kindMessage));
  return std::nullopt;
}

// The view borrows the string's own bytes, so it must not outlive the argument, and callers check
// isString() first.
std::string_view text(const Value& v) { return v.as<value::String>()->view(); }

}  // namespace

Value Now(Args args) {
  if (!args.empty()) return Fail(Requires("datetime.Now", 0));
  return Ok(Value::Integer(UnixNow()));
}

Value Format(Args args) {
  if (args.size() != 2) return Fail(Requires("datetime.Format", 2, "timestamp, format"));
  if (!args[0].isInteger() || !args[1].isString()) {
    return Fail("datetime.Format requires integer timestamp and string format");
  }
  // The three names are matched exactly, including case. Any other string is taken to be a layout
  // itself and goes to FormatTime unchanged, so an unknown name is not an error here.
  std::string_view layout = text(args[1]);
  if (layout == "Stamp") {
    layout = base::kLayoutStamp;
  } else if (layout == "Kitchen") {
    layout = base::kLayoutKitchen;
  } else if (layout == "RFC3339") {
    layout = base::kLayoutRFC3339;
  }
  base::CivilTime t = Zone::Local().At(args[0].asInteger()).civil;
  return Ok(value::MakeString(base::FormatTime(layout, t)));
}

Value Year(Args args) {
  return localField(args, "datetime.Year", [](const base::CivilTime& t) { return t.year; });
}

Value Month(Args args) {
  return localField(args, "datetime.Month", [](const base::CivilTime& t) { return t.month; });
}

Value Day(Args args) {
  return localField(args, "datetime.Day", [](const base::CivilTime& t) { return t.day; });
}

Value ConvertTZ(Args args) {
  if (args.size() != 3) {
    return Fail(Requires("datetime.ConvertTZ", 3, "timestamp, fromTZ, toTZ"));
  }
  if (!args[0].isInteger() || !args[1].isString() || !args[2].isString()) {
    return Fail("datetime.ConvertTZ requires integer timestamp and string timezones");
  }
  // Both zones are loaded only to reject bad names, and the source zone is checked first, so its
  // message wins when both are bad. An empty name passes, since Zone::Load reads it as UTC.
  if (auto from = Zone::Load(text(args[1])); !from) {
    return Fail("invalid from timezone: " + from.error());
  }
  if (auto to = Zone::Load(text(args[2])); !to) return Fail("invalid to timezone: " + to.error());
  // An instant is the same instant in every zone.
  return Ok(Value::Integer(args[0].asInteger()));
}

Value NowInTZ(Args args) {
  if (auto bad = checkZoneArg(args, "datetime.NowInTZ",
                              "argument to datetime.NowInTZ must be string timezone")) {
    return *bad;
  }
  // The zone is only validated; Unix seconds do not depend on it.
  if (auto zone = Zone::Load(text(args[0])); !zone)
    return Fail("invalid timezone: " + zone.error());
  return Ok(Value::Integer(UnixNow()));
}

Value LocalTime(Args args) {
  if (args.size() != 1) return Fail(Requires("datetime.LocalTime", 1, "locale"));
  if (!args[0].isString()) return Fail(ArgumentMustBe("datetime.LocalTime", "string locale"));
  std::string_view locale = text(args[0]);
  // Starting from the locale itself lets a full zone name through when no code matches: "JP"
  // becomes "Asia/Tokyo", while "Europe/Oslo" stays as given. Codes are case-sensitive, so "jp" is
  // looked up as a zone name.
  std::string_view name = locale;
  for (size_t i = 0; i < kCountryCodes.size(); ++i) {
    if (kCountryCodes[i] == locale) name = kCountryZones[i];
  }
  if (auto zone = Zone::Load(name); !zone) {
    // The message quotes what the script passed, not the zone name it was mapped to.
    return Fail("invalid locale/timezone '" + std::string(locale) + "': " + zone.error());
  }
  return Ok(Value::Integer(UnixNow()));
}

Value GetSystemTZ(Args args) {
  if (!args.empty()) return Fail(Requires("datetime.GetSystemTZ", 0));
  // This is the abbreviation in force now, not the zone's name, so a zone with daylight saving
  // gives different answers over the year.
  return Ok(value::MakeString(Zone::Local().At(UnixNow()).abbreviation));
}

Value GetTZOffset(Args args) {
  if (auto bad = checkZoneArg(args, "datetime.GetTZOffset",
                              "argument to datetime.GetTZOffset must be string timezone")) {
    return *bad;
  }
  auto zone = Zone::Load(text(args[0]));
  if (!zone) return Fail("invalid timezone: " + zone.error());
  // Seconds east of UTC at this moment: Asia/Kolkata gives 5 * 3600 + 30 * 60 = 19800, and zones
  // west of Greenwich give negative values.
  return Ok(Value::Integer(zone->At(UnixNow()).offsetSeconds));
}

Value ListTimezones(Args args) {
  if (args.size() > 1) return Fail("datetime.ListTimezones takes 0 or 1 arguments");
  std::string_view region;
  if (args.size() == 1) {
    if (!args[0].isString()) return Fail("datetime.ListTimezones region filter must be a string");
    region = text(args[0]);
  }
  std::vector<Value> names;
  for (std::string_view name : loadableZones()) {
    // The size test comes first so that name[region.size()] is in range. The slash makes the
    // filter match whole regions: "America" accepts "America/Denver", but "Amer" finds 'i' where
    // the slash must be and is refused.
    bool inRegion =
        name.size() > region.size() && name.starts_with(region) && name[region.size()] == '/';
    // UTC belongs to no region and passes each filter, so an unknown region yields an array
    // holding just "UTC" if that name is listed, not an error.
    if (region.empty() || name == "UTC" || inRegion) names.push_back(value::MakeString(name));
  }
  return Ok(value::MakeArray(std::move(names)));
}

Value IsValidTimezone(Args args) {
  if (auto bad = checkZoneArg(args, "datetime.IsValidTimezone",
                              "datetime.IsValidTimezone requires string timezone")) {
    return *bad;
  }
  return Ok(Value::Boolean(Zone::Load(text(args[0])).has_value()));
}

Value GetTimezoneInfo(Args args) {
  if (auto bad = checkZoneArg(args, "datetime.GetTimezoneInfo",
                              "datetime.GetTimezoneInfo requires string timezone")) {
    return *bad;
  }
  std::string_view name = text(args[0]);
  auto zone = Zone::Load(name);
  if (!zone) return Fail("invalid timezone: " + std::string(name));
  size_t slash = name.find('/');
  // The region ends at the first slash, so "America/Argentina/Buenos_Aires" gives "America".
  std::string_view region = slash == std::string_view::npos ? "UTC" : name.substr(0, slash);
  // One reading supplies both offset and abbreviation, so they cannot come from different sides of
  // a clock change.
  ZoneReading now = zone->At(UnixNow());
  return Ok(value::MakeArray({value::MakeString(region), Value::Integer(now.offsetSeconds),
                              value::MakeString(now.abbreviation)}));
}

Value IsDST(Args args) {
  if (args.size() != 2) return Fail(Requires("datetime.IsDST", 2, "timestamp, timezone"));
  if (!args[0].isInteger() || !args[1].isString()) {
    return Fail("datetime.IsDST requires integer timestamp and string timezone");
  }
  auto zone = Zone::Load(text(args[1]));
  if (!zone) return Fail("invalid timezone: " + std::string(text(args[1])));
  // Daylight saving means a higher offset than the zone keeps at noon on 1 January.
  ZoneReading at = zone->At(args[0].asInteger());
  // The year is read from the zone's own calendar: at 02:00 UTC on 1 January 2024, New York is
  // still in 2023 and is compared with January 2023.
  int january = zone->OffsetAtCivil(at.civil.year, 1, 1, 12, 0, 0);
  return Ok(Value::Boolean(at.offsetSeconds > january));
}

}  // namespace morvith::stdlib::modules::datetime
