// Log records in the text and JSON layouts: time, level and message, then the attributes in
// order, one line per record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "value/value.h"

namespace morvith::stdlib::modules::log {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// A value as a record carries it: a language value made plain.
struct AttrValue {
  enum class Kind { kString, kInt, kFloat, kBool, kNull } kind = Kind::kNull;
  std::string text;
  int64_t integer = 0;
  double number = 0;
  bool boolean = false;

  // Booleans, None, numbers and strings keep their kind; anything else becomes its printed form.
  static AttrValue From(const value::Value& v);
};

struct Attr {
  std::string key;
  AttrValue value;
};

// One record, line feed included.
std::string FormatRecord(bool json, const base::CivilTime& time, Level level,
                         std::string_view message, const std::vector<Attr>& persistent,
                         const std::vector<Attr>& own);

}  // namespace morvith::stdlib::modules::log
