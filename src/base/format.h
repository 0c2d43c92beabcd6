// printf-style formatting of script-supplied format strings. The verbs, flags, widths,
// precisions, argument indexes and the %!verb(...) markers behave as scripts expect from the
// Go-style fmt package; the format never reaches C printf.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace morvith::base {

// One formatting argument. `s` and `typeName` are borrowed: they must outlive the call.
struct FmtArg {
  enum class Kind { kInt, kUint, kFloat, kString, kBool };
  Kind kind = Kind::kInt;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view s;
  bool b = false;
  // What %T and the %!verb(type=...) markers print; empty gives the kind's own name
  // ("int64", "uint64", "float64", "string", "bool").
  std::string_view typeName;

  static FmtArg Int(int64_t v) {
    FmtArg a;
    a.kind = Kind::kInt;
    a.i = v;
    return a;
  }
  static FmtArg Uint(uint64_t v) {
    FmtArg a;
    a.kind = Kind::kUint;
    a.u = v;
    return a;
  }
  static FmtArg Float(double v) {
    FmtArg a;
    a.kind = Kind::kFloat;
    a.f = v;
    return a;
  }
  static FmtArg String(std::string_view v) {
    FmtArg a;
    a.kind = Kind::kString;
    a.s = v;
    return a;
  }
  static FmtArg Bool(bool v) {
    FmtArg a;
    a.kind = Kind::kBool;
    a.b = v;
    return a;
  }

  std::string_view TypeName() const;
};

std::string Sprintf(std::string_view format, std::span<const FmtArg> args);
inline std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args) {
  return Sprintf(format, std::span<const FmtArg>(args.begin(), args.size()));
}
void AppendSprintf(std::string& out, std::string_view format, std::span<const FmtArg> args);

// The %v text of one argument: decimal integers, shortest floats (1e+06, 2.5e-05), the text
// itself, true/false.
std::string FormatValueV(const FmtArg& arg);
void AppendValueV(std::string& out, const FmtArg& arg);

}  // namespace morvith::base
