// Statistics maps of the module-context component: text keys to booleans, integers, texts,
// nested maps and lists of maps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace morvith::imports::context {

struct StatValue;
using StatMap = std::map<std::string, StatValue>;

struct StatValue {
  std::variant<bool, int64_t, std::string, StatMap, std::vector<StatMap>> v;

  StatValue(bool b) : v(b) {}
  StatValue(int64_t i) : v(i) {}
  StatValue(int i) : v(static_cast<int64_t>(i)) {}
  StatValue(size_t i) : v(static_cast<int64_t>(i)) {}
  StatValue(std::string s) : v(std::move(s)) {}
  StatValue(const char* s) : v(std::string(s)) {}
  StatValue(StatMap m) : v(std::move(m)) {}
  StatValue(std::vector<StatMap> l) : v(std::move(l)) {}

  bool asBool() const { return std::get<bool>(v); }
  int64_t asInt() const { return std::get<int64_t>(v); }
  const std::string& asText() const { return std::get<std::string>(v); }
  const StatMap& asMap() const { return std::get<StatMap>(v); }
  const std::vector<StatMap>& asList() const { return std::get<std::vector<StatMap>>(v); }
};

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;
// The component reads the time through a clock so that expiry can be tested exactly.
using Clock = std::function<TimePoint()>;
inline Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// "5m0s"
std::string DurationText(Duration d);
// RFC 3339 in the local zone: "2024-05-01T12:00:00+02:00".
std::string TimeText(TimePoint t);

}  // namespace morvith::imports::context
