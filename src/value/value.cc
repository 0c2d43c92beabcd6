// Value: type names, printed forms, hash keys and printed-form equality.
#include "value/value.h"

#include <charconv>
#include <cmath>

#include "base/fnv.h"

namespace morvith::value {

namespace {

void appendInteger(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest text that reads back as f, laid out as %g with exponent threshold 6 (1e+06, 999999,
// 2.5e-05, +Inf, -0).
void appendFloat(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)dd
  std::string_view text(buf, r.ptr - buf);
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exp = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp);
  char digits[24];
  int nd = 0;
  for (char c : mantissa)
    if (c != '.') digits[nd++] = c;
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  if (negative) out += '-';
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, nd - 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    appendInteger(out, a);
    return;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
    return;
  }
  // exp in [0, 6): exp + 1 integer digits.
  int intDigits = exp + 1;
  for (int i = 0; i < intDigits; ++i) out += i < nd ? digits[i] : '0';
  if (nd > intDigits) {
    out += '.';
    out.append(digits + intDigits, nd - intDigits);
  }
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
      appendFloat(out, f_);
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

bool Hashable(const Value& v) noexcept { return v.isInteger() || v.isBoolean() || v.isString(); }

std::optional<HashKey> KeyOf(const Value& v) noexcept {
  switch (v.tag()) {
    case Value::Tag::kInteger:
      return HashKey{HashKeyType::kInteger, static_cast<uint64_t>(v.asInteger())};
    case Value::Tag::kBoolean:
      return HashKey{HashKeyType::kBoolean, v.asBoolean() ? 1u : 0u};
    case Value::Tag::kObject:
      if (const String* s = v.as<String>()) return HashKey{HashKeyType::kString, s->hash()};
      return std::nullopt;
    default:
      return std::nullopt;
  }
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
