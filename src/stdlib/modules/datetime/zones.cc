// Zones are read from the system's zone database: compiled zone files ("TZif", RFC 8536) below
// $TZDIR or /usr/share/zoneinfo. A file holds the zone's transitions and, in its footer, a
// POSIX TZ rule for the instants after the last one. Each name is read once and kept for the
// process; names that fail to load are not remembered.
#include "stdlib/modules/datetime/zones.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morvith::stdlib::modules::datetime {

namespace {

constexpr int64_t kDay = 86400;

struct LocalType {
  int32_t offset = 0;  // east of UTC
  bool dst = false;
  std::string abbr;
};

// One date rule of a POSIX TZ string: "Jn" (1..365, 29 February never counted), "n" (0..365)
// or "Mm.w.d" (day d of week w of month m, week 5 the last), plus the local time of day.
struct RuleDate {
  char kind = 'M';
  int n = 0, month = 0, week = 0, weekday = 0;
  int32_t time = 2 * 3600;
};

struct PosixRule {
  LocalType standard;
  std::optional<LocalType> daylight;
  RuleDate start, end;  // daylight begins at start (standard time), ends at end (daylight time)
};

// A change of offset at one instant.
struct Change {
  int64_t at;
  int32_t before;
  int32_t after;
  bool toDaylight = false;
};

int64_t LocalDayOfRule(int64_t year, const RuleDate& r) {
  int64_t jan1 = base::UnixFromCivil(year, 1, 1, 0, 0, 0) / kDay;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  switch (r.kind) {
    case 'J':
      return jan1 + r.n - 1 + (leap && r.n >= 60 ? 1 : 0);
    case 'D':
      return jan1 + r.n;
    default: {
      static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      int length = kDays[r.month - 1] + (r.month == 2 && leap ? 1 : 0);
      int first = base::Weekday(year, r.month, 1);
      int day = 1 + (r.weekday - first + 7) % 7 + 7 * (r.week - 1);
      while (day > length) day -= 7;
      return base::UnixFromCivil(year, r.month, day, 0, 0, 0) / kDay;
    }
  }
}

// The rule's two changes in `year`, as instants.
void RuleChanges(const PosixRule& rule, int64_t year, std::vector<Change>& out) {
  const LocalType& s = rule.standard;
  const LocalType& d = *rule.daylight;
  out.push_back({LocalDayOfRule(year, rule.start) * kDay + rule.start.time - s.offset, s.offset,
                 d.offset, true});
  out.push_back({LocalDayOfRule(year, rule.end) * kDay + rule.end.time - d.offset, d.offset,
                 s.offset, false});
}

// ---- the POSIX TZ string of a zone file's footer ----

class RuleParser {
 public:
  explicit RuleParser(std::string_view s) : s_(s) {}

  std::optional<PosixRule> Parse() {
    PosixRule r;
    if (!name(r.standard.abbr) || !offset(r.standard.offset, 24)) return std::nullopt;
    r.standard.offset = -r.standard.offset;
    if (at_end()) return r;
    LocalType d;
    d.dst = true;
    if (!name(d.abbr)) return std::nullopt;
    d.offset = r.standard.offset + 3600;
    if (!at_end() && peek() != ',') {
      if (!offset(d.offset, 24)) return std::nullopt;
      d.offset = -d.offset;
    }
    // A daylight name without dates: nothing says when it applies, so standard time holds.
    if (at_end()) return r;
    if (!eat(',') || !date(r.start) || !eat(',') || !date(r.end) || !at_end()) return std::nullopt;
    r.daylight = d;
    return r;
  }

 private:
  bool at_end() const { return i_ == s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool name(std::string& out) {
    size_t from = i_;
    if (eat('<')) {
      while (!at_end() && peek() != '>') ++i_;
      if (!eat('>')) return false;
      out = std::string(s_.substr(from + 1, i_ - from - 2));
    } else {
      while (!at_end() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++i_;
      out = std::string(s_.substr(from, i_ - from));
    }
    return out.size() >= 3;
  }
  bool number(int& out, int max) {
    if (peek() < '0' || peek() > '9') return false;
    out = 0;
    while (peek() >= '0' && peek() <= '9') {
      out = out * 10 + (s_[i_++] - '0');
      if (out > max) return false;
    }
    return true;
  }
  // [+-]hh[:mm[:ss]] in seconds, hours up to maxHours.
  bool offset(int32_t& out, int maxHours) {
    int sign = 1;
    if (eat('-')) {
      sign = -1;
    } else {
      eat('+');
    }
    int h = 0, m = 0, sec = 0;
    if (!number(h, maxHours)) return false;
    if (eat(':') && (!number(m, 59) || (eat(':') && !number(sec, 59)))) return false;
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool date(RuleDate& r) {
    if (eat('J')) {
      r.kind = 'J';
      if (!number(r.n, 365) || r.n < 1) return false;
    } else if (eat('M')) {
      r.kind = 'M';
      if (!number(r.month, 12) || r.month < 1 || !eat('.') || !number(r.week, 5) || r.week < 1 ||
          !eat('.') || !number(r.weekday, 6)) {
        return false;
      }
    } else {
      r.kind = 'D';
      if (!number(r.n, 365)) return false;
    }
    if (eat('/')) return offset(r.time, 167);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

struct ZoneRules {
  std::vector<int64_t> at;       // transition instants, ascending
  std::vector<uint8_t> typeAt;   // the type each transition starts
  std::vector<LocalType> types;  // types[0] holds before the first transition
  std::optional<PosixRule> rule;  // after the last transition, when the file has one

  // The type in effect at instant t (`scratch` holds a type made from the rule).
  const LocalType& TypeAt(int64_t t, LocalType& scratch) const {
    if (rule && (at.empty() || t >= at.back())) {
      scratch = ruleType(t);
      return scratch;
    }
    if (at.empty() || t < at.front()) return types[0];
    size_t i = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), t) - at.begin()) - 1;
    return types[typeAt[i]];
  }

  // The offset changes with instants in [from, to], in order.
  std::vector<Change> ChangesBetween(int64_t from, int64_t to) const {
    std::vector<Change> out;
    auto first = std::lower_bound(at.begin(), at.end(), from);
    for (auto it = first; it != at.end() && *it <= to; ++it) {
      size_t i = static_cast<size_t>(it - at.begin());
      int32_t before = i == 0 ? types[0].offset : types[typeAt[i - 1]].offset;
      out.push_back({*it, before, types[typeAt[i]].offset, types[typeAt[i]].dst});
    }
    if (rule && rule->daylight && (at.empty() || to > at.back())) {
      std::vector<Change> ruled;
      int64_t y0 = base::CivilFromUnix(from, 0, 0, "").year;
      int64_t y1 = base::CivilFromUnix(to, 0, 0, "").year;
      for (int64_t y = y0 - 1; y <= y1 + 1; ++y) RuleChanges(*rule, y, ruled);
      std::sort(ruled.begin(), ruled.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
      for (const Change& c : ruled) {
        if (c.at >= from && c.at <= to && (at.empty() || c.at > at.back())) out.push_back(c);
      }
    }
    return out;
  }

 private:
  LocalType ruleType(int64_t t) const {
    if (!rule->daylight) return rule->standard;
    int64_t year = base::CivilFromUnix(t, 0, rule->standard.offset, "").year;
    std::vector<Change> changes;
    for (int64_t y = year - 1; y <= year + 1; ++y) RuleChanges(*rule, y, changes);
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.at < b.at; });
    bool daylight = !changes.front().toDaylight;
    for (const Change& c : changes) {
      if (c.at > t) break;
      daylight = c.toDaylight;
    }
    return daylight ? *rule->daylight : rule->standard;
  }
};

namespace {

class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  bool Has(size_t n) const { return d_.size() - i_ >= n; }
  uint8_t U8() { return static_cast<uint8_t>(d_[i_++]); }
  int64_t Int(int width) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | U8();
    if (width == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
  }
  std::string_view Bytes(size_t n) {
    std::string_view s = d_.substr(i_, n);
    i_ += n;
    return s;
  }
  void Skip(size_t n) { i_ += n; }
  size_t Pos() const { return i_; }

 private:
  std::string_view d_;
  size_t i_ = 0;
};

struct Header {
  char version;
  uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

std::optional<Header> ReadHeader(Reader& r) {
  if (!r.Has(44) || r.Bytes(4) != "TZif") return std::nullopt;
  Header h;
  h.version = static_cast<char>(r.U8());
  r.Skip(15);
  h.isutcnt = static_cast<uint32_t>(r.Int(4));
  h.isstdcnt = static_cast<uint32_t>(r.Int(4));
  h.leapcnt = static_cast<uint32_t>(r.Int(4));
  h.timecnt = static_cast<uint32_t>(r.Int(4));
  h.typecnt = static_cast<uint32_t>(r.Int(4));
  h.charcnt = static_cast<uint32_t>(r.Int(4));
  return h;
}

size_t BlockSize(const Header& h, int timeWidth) {
  return size_t{h.timecnt} * timeWidth + h.timecnt + size_t{h.typecnt} * 6 + h.charcnt +
         size_t{h.leapcnt} * (timeWidth + 4) + h.isstdcnt + h.isutcnt;
}

// A zone from the bytes of its file; nullopt for anything malformed. Files that count leap
// seconds (the "right/" zones) are refused: instants here are Unix seconds.
std::unique_ptr<ZoneRules> ParseZoneFile(std::string_view data) {
  Reader r(data);
  std::optional<Header> h = ReadHeader(r);
  if (!h) return nullptr;
  int width = 4;
  if (h->version >= '2') {
    // The version-1 block is for old readers; the 64-bit block after it is the whole story.
    if (!r.Has(BlockSize(*h, 4))) return nullptr;
    r.Skip(BlockSize(*h, 4));
    h = ReadHeader(r);
    if (!h) return nullptr;
    width = 8;
  }
  if (h->typecnt == 0 || h->typecnt > 256 || h->leapcnt != 0 || !r.Has(BlockSize(*h, width))) {
    return nullptr;
  }
  auto z = std::make_unique<ZoneRules>();
  z->at.reserve(h->timecnt);
  for (uint32_t i = 0; i < h->timecnt; ++i) {
    int64_t t = r.Int(width);
    if (!z->at.empty() && t <= z->at.back()) return nullptr;
    z->at.push_back(t);
  }
  for (uint32_t i = 0; i < h->timecnt; ++i) {
    uint8_t type = r.U8();
    if (type >= h->typecnt) return nullptr;
    z->typeAt.push_back(type);
  }
  std::vector<uint8_t> abbrIndex;
  for (uint32_t i = 0; i < h->typecnt; ++i) {
    LocalType t;
    t.offset = static_cast<int32_t>(r.Int(4));
    t.dst = r.U8() != 0;
    abbrIndex.push_back(r.U8());
    if (t.offset <= -25 * 3600 || t.offset >= 26 * 3600) return nullptr;
    z->types.push_back(std::move(t));
  }
  std::string_view chars = r.Bytes(h->charcnt);
  for (uint32_t i = 0; i < h->typecnt; ++i) {
    if (abbrIndex[i] >= chars.size()) return nullptr;
    std::string_view a = chars.substr(abbrIndex[i]);
    z->types[i].abbr = std::string(a.substr(0, a.find('\0')));
  }
  r.Skip(size_t{h->isstdcnt} + h->isutcnt);
  if (width == 8) {
    std::string_view rest = data.substr(r.Pos());
    if (rest.size() < 2 || rest[0] != '\n') return nullptr;
    size_t close = rest.find('\n', 1);
    if (close == std::string_view::npos) return nullptr;
    std::string_view footer = rest.substr(1, close - 1);
    if (!footer.empty()) {
      z->rule = RuleParser(footer).Parse();
      if (!z->rule) return nullptr;
    }
  }
  return z;
}

// The file's bytes: a regular file of a zone file's size, or nullopt.
std::optional<std::string> ReadZoneFile(const std::string& path) {
  constexpr off_t kMaxBytes = off_t{1} << 20;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxBytes;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == out.size();
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

const ZoneRules* UTCRules() {
  static const ZoneRules* utc = [] {
    auto* z = new ZoneRules();
    z->types.push_back(LocalType{0, false, "UTC"});
    return z;
  }();
  return utc;
}

// The zone a name or path stands for, loaded once; nullptr when there is none. A name that is
// not a path is looked up below $TZDIR or /usr/share/zoneinfo.
const ZoneRules* LoadRules(const std::string& name) {
  static std::mutex mu;
  static auto* loaded = new std::map<std::string, std::unique_ptr<ZoneRules>, std::less<>>();
  std::lock_guard lock(mu);
  if (auto it = loaded->find(name); it != loaded->end()) return it->second.get();
  std::string path;
  if (name.empty() || name[0] != '/') {
    const char* dir = std::getenv("TZDIR");
    path = dir && *dir ? dir : "/usr/share/zoneinfo";
    path += '/';
  }
  path += name;
  std::optional<std::string> bytes = ReadZoneFile(path);
  if (!bytes) return nullptr;
  std::unique_ptr<ZoneRules> z = ParseZoneFile(*bytes);
  if (!z) return nullptr;
  return loaded->emplace(name, std::move(z)).first->second.get();
}

}  // namespace

std::expected<Zone, std::string> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return UTC();
  if (name == "Local") return Local();
  // Names are looked up as files below the zone directory: nothing may climb out of it.
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name[0] == '\\') {
    return std::unexpected(std::string("time: invalid location name"));
  }
  const ZoneRules* rules = LoadRules(std::string(name));
  if (!rules) return std::unexpected("unknown time zone " + std::string(name));
  return Zone(rules);
}

Zone Zone::UTC() { return Zone(UTCRules()); }

// TZ names the zone ("Europe/Paris", ":Europe/Paris", a path); unset, or "localtime", it is the
// system's setting, /etc/localtime (or $LOCALTIME). A zone that cannot be loaded is UTC.
Zone Zone::Local() {
  const char* tz = std::getenv("TZ");
  std::string name = tz ? tz : ":localtime";
  if (name.starts_with(':')) name.erase(0, 1);
  if (name == "localtime") {
    const char* path = std::getenv("LOCALTIME");
    name = path ? path : "/etc/localtime";
  }
  if (name == "UTC") return UTC();
  const ZoneRules* rules = LoadRules(name);
  return Zone(rules ? rules : UTCRules());
}

ZoneReading Zone::At(int64_t unixSeconds) const {
  LocalType scratch;
  const LocalType& type = rules_->TypeAt(unixSeconds, scratch);
  ZoneReading r;
  r.offsetSeconds = type.offset;
  r.abbreviation = type.abbr;
  r.civil = base::CivilFromUnix(unixSeconds, 0, type.offset, type.abbr);
  return r;
}

int Zone::OffsetAtCivil(int64_t year, int month, int day, int hour, int minute, int second) const {
  int64_t civil = base::UnixFromCivil(year, month, day, hour, minute, second);
  // Offsets stay within a day, so only changes within two days of the reading can matter.
  int64_t from = civil - 2 * kDay, to = civil + 2 * kDay;
  std::vector<Change> changes = rules_->ChangesBetween(from, to);
  LocalType scratch;
  // The last change whose wall-clock span (the gap or overlap it makes) begins at or before the
  // reading decides.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->at + std::min(it->before, it->after) > civil) continue;
    if (civil < it->at + std::max(it->before, it->after)) {
      return rules_->TypeAt(civil - it->before, scratch).offset;
    }
    return it->after;
  }
  return rules_->TypeAt(from, scratch).offset;
}

int64_t UnixNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

}  // namespace morvith::stdlib::modules::datetime
