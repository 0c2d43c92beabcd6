// Value: type names, printed forms, hash keys and printed-form equality.
#include "value/value.h"

#include <charconv>
#include <cmath>

#include "base/fnv.h"
#include "base/strconv.h"

namespace morvith::value {

namespace {

void appendInteger(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::string_view Value::Type() const {
  switch (tag_) {
    case Tag::kNull:
      return "NULL";
    case Tag::kBoolean:
      return "BOOLEAN";
    case Tag::kInteger:
      return "INTEGER";
    case Tag::kFloat:
      return "FLOAT64";
    case Tag::kObject:
      return o_->Type();
  }
  return "NULL";
}

void Value::InspectTo(std::string& out) const {
  switch (tag_) {
    case Tag::kNull:
      out += "None";
      return;
    case Tag::kBoolean:
      out += i_ ? "true" : "false";
      return;
    case Tag::kInteger:
      appendInteger(out, i_);
      return;
    case Tag::kFloat:
      // Shortest round-trip digits, exponent form below 1e-4 and from 1e+06 on.
      base::AppendFloat(out, f_, 'g', -1, 64);
      return;
    case Tag::kObject:
      o_->InspectTo(out);
      return;
  }
}

std::string Value::Inspect() const {
  std::string out;
  InspectTo(out);
  return out;
}

std::string_view HashKey::TypeName() const {
  switch (type) {
    case HashKeyType::kInteger:
      return "INTEGER";
    case HashKeyType::kString:
      return "STRING";
    case HashKeyType::kBoolean:
      return "BOOLEAN";
  }
  return "INTEGER";
}

uint64_t StringHash(std::string_view bytes) noexcept { return base::Fnv1a64(bytes); }

bool InspectEqual(const Value& a, const Value& b) {
  if (a.tag() == b.tag()) {
    switch (a.tag()) {
      case Value::Tag::kNull:
        return true;
      case Value::Tag::kBoolean:
      case Value::Tag::kInteger:
        return a.asInteger() == b.asInteger();
      case Value::Tag::kFloat: {
        // Shortest text is unique per value; all NaNs print alike, and -0 differs from 0.
        double x = a.asFloat(), y = b.asFloat();
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
        return x == y && std::signbit(x) == std::signbit(y);
      }
      case Value::Tag::kObject: {
        const String* s = a.as<String>();
        const String* t = b.as<String>();
        if (s && t) return s->view() == t->view();
        break;
      }
    }
  }
  // Printing can't make an integer equal to a boolean or null, nor a boolean to a number.
  return a.Inspect() == b.Inspect();
}

}  // namespace morvith::value
