// Text values are written bare unless they are empty or hold a blank, "=", a quote, a control
// or other non-printable character, white space or invalid UTF-8; then they are quoted with
// escapes, so a record never spans two lines. JSON strings escape quotes, backslashes, controls
// and U+2028/U+2029 but leave "<", ">" and "&" alone.
#include "stdlib/modules/log/records.h"

#include <cmath>

#include "base/json.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace morvith::stdlib::modules::log {
namespace {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // A backslash alone stays bare; other characters a JSON string would escape do not.
      if (b != '\\' && (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7f)) return true;
      ++i;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(s.substr(i));
    if (r.rune == 0xFFFD || base::IsSpace(r.rune) || !base::IsPrint(r.rune)) {
      return true;
    }
    i += static_cast<size_t>(r.size);
  }
  return false;
}

void appendText(std::string& out, std::string_view s) {
  if (needsQuoting(s)) {
    base::AppendQuote(out, s);
  } else {
    out += s;
  }
}

void appendTextValue(std::string& out, const AttrValue& v) {
  switch (v.kind) {
    case AttrValue::Kind::kString:
      appendText(out, v.text);
      break;
    case AttrValue::Kind::kInt:
      base::AppendInt(out, v.integer);
      break;
    case AttrValue::Kind::kFloat:
      base::AppendFloat(out, v.number, 'g', -1);
      break;
    case AttrValue::Kind::kBool:
      out += v.boolean ? "true" : "false";
      break;
    case AttrValue::Kind::kNull:
      out += "<nil>";
      break;
  }
}

void appendJsonValue(std::string& out, const AttrValue& v) {
  switch (v.kind) {
    case AttrValue::Kind::kString:
      base::AppendJsonString(out, v.text, false);
      break;
    case AttrValue::Kind::kInt:
      base::AppendInt(out, v.integer);
      break;
    case AttrValue::Kind::kFloat:
      if (std::isfinite(v.number)) {
        base::AppendJsonFloat(out, v.number);
      } else {
        // JSON has no such number: the value's place says why.
        base::AppendJsonString(
            out, "!ERROR:json: unsupported value: " + base::FormatFloat(v.number, 'g', -1), false);
      }
      break;
    case AttrValue::Kind::kBool:
      out += v.boolean ? "true" : "false";
      break;
    case AttrValue::Kind::kNull:
      out += "null";
      break;
  }
}

// An attribute with an empty key and no value is left out.
bool skipped(const Attr& a) { return a.key.empty() && a.value.kind == AttrValue::Kind::kNull; }

}  // namespace

AttrValue AttrValue::From(const value::Value& v) {
  AttrValue a;
  if (v.isBoolean()) {
    a.kind = Kind::kBool;
    a.boolean = v.asBoolean();
  } else if (v.isNull()) {
    a.kind = Kind::kNull;
  } else if (v.isFloat()) {
    a.kind = Kind::kFloat;
    a.number = v.asFloat();
  } else if (v.isInteger()) {
    a.kind = Kind::kInt;
    a.integer = v.asInteger();
  } else if (const auto* s = v.as<value::String>()) {
    a.kind = Kind::kString;
    a.text = s->view();
  } else {
    a.kind = Kind::kString;
    a.text = v.Inspect();
  }
  return a;
}

std::string FormatRecord(bool json, const base::CivilTime& time, Level level,
                         std::string_view message, const std::vector<Attr>& persistent,
                         const std::vector<Attr>& own) {
  std::string out;
  if (json) {
    out += "{\"time\":\"";
    out += base::FormatTime(base::kLayoutRFC3339Nano, time);
    out += "\",\"level\":\"";
    out += levelName(level);
    out += "\",\"msg\":";
    base::AppendJsonString(out, message, false);
    for (const auto* list : {&persistent, &own}) {
      for (const Attr& a : *list) {
        if (skipped(a)) continue;
        out += ',';
        base::AppendJsonString(out, a.key, false);
        out += ':';
        appendJsonValue(out, a.value);
      }
    }
    out += "}\n";
    return out;
  }
  out += "time=";
  out += base::FormatTime("2006-01-02T15:04:05.000Z07:00", time);
  out += " level=";
  out += levelName(level);
  out += " msg=";
  appendText(out, message);
  for (const auto* list : {&persistent, &own}) {
    for (const Attr& a : *list) {
      if (skipped(a)) continue;
      out += ' ';
      appendText(out, a.key);
      out += '=';
      appendTextValue(out, a.value);
    }
  }
  out += '\n';
  return out;
}

}  // namespace morvith::stdlib::modules::log
