/*
 * Converts script values by testing their type branch by branch; what no branch accepts is
 * answered with an error naming the type. The To* functions and canCastTo share boolWord, pairKey,
 * readPair and the base parsers, so that CanCast's answer agrees with the conversion. Contents of
 * maps, structs and inner arrays are copied out first and converted from the copy. A rule changed
 * in a To* function has to be changed in canCastTo as well.
 */
#include "stdlib/modules/cast/cast.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "stdlib/library.h"
#include "value/concurrency.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::cast {
namespace {

using value::Value;

// ---- Conversions shared by the To* functions and CanCast -------------------------------------

// Truncation toward zero; NaN, infinities and values outside int64 give the smallest integer.
int64_t truncateToInt(double f) {
  // The bounds are checked first because casting a double that does not fit int64 is undefined
  // behaviour. The upper test is >= since 2^63 is one past the largest int64; the lower is < since
  // -2^63 itself fits. So 3.99 gives 3, -3.99 gives -3 and 1e30 gives the smallest integer.
  if (std::isnan(f) || f >= 0x1p63 || f < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// The boolean a word stands for after trimming white space and lower-casing; nullopt if none.
std::optional<bool> boolWord(std::string_view text) {
  // " Yes " is trimmed and lowered to "yes" and gives true.
  std::string w = base::ToLower(base::TrimSpace(text));
  if (w == "true" || w == "1" || w == "yes" || w == "on") return true;
  // Text of nothing but white space is empty after trimming, so it is false and not an error.
  if (w == "false" || w == "0" || w == "no" || w == "off" || w.empty()) return false;
  return std::nullopt;
}

// A key that an array of pairs may use: the types that have a hash key.
bool pairKey(const Value& v) { return v.isString() || v.isInteger() || v.isBoolean(); }

std::string typeName(const Value& v) { return std::string(v.Type()); }

// An inner [key, value] array read under its task lock: its length, and its first two elements
// when it has exactly two.
struct Pair {
  // Filled in whatever the length, so that pairsToMap can report the wrong number; key and value
  // then keep their defaults and must not be used.
  int64_t size = 0;
  Value key;
  Value value;
};

Pair readPair(const value::Array& a) {
  Pair p;
  // Taken before the size is read, so that the size and the elements belong to the same moment.
  // Key and value are held in `p` for use after the guard is released.
  value::ReadAccess access(a);
  p.size = a.Size();
  if (p.size == 2) {
    p.key = a.Elements()[0];
    p.value = a.Elements()[1];
  }
  return p;
}

// ---- Functions -------------------------------------------------------------------------------

Value ToString(Args args) {
  if (args.size() != 1) return Fail(Requires("cast.ToString", 1));
  // A string goes back as it is, without passing through Inspect; everything else becomes its
  // printed form. Past the argument count there is no failing case.
  if (args[0].isString()) return Ok(args[0]);
  return Ok(value::MakeString(args[0].Inspect()));
}

Value ToInt(Args args) {
  if (args.size() != 1) return Fail(Requires("cast.ToInt", 1));
  const Value& v = args[0];
  if (v.isBoolean()) return Ok(Value::Integer(v.asBoolean() ? 1 : 0));
  // Told apart from the general error at the end so that the message says None and not a type
  // name.
  if (v.isNull()) return Fail("cast.ToInt: cannot convert None to integer");
  // No float is refused: 3.99 gives 3, and NaN gives the smallest integer, as truncateToInt
  // defines.
  if (v.isFloat()) return Ok(Value::Integer(truncateToInt(v.asFloat())));
  if (v.isInteger()) return Ok(v);
  if (const auto* s = v.as<value::String>()) {
    // Decimal only, and the result must fit 64 bits. The text is handed over untrimmed, unlike in
    // boolWord.
    auto n = base::ParseInt(s->view(), 10, 64);
    if (!n)
      return Fail("cast.ToInt: cannot convert string \"" + std::string(s->view()) +
                  "\" to integer: " + n.error().Error());
    return Ok(Value::Integer(*n));
  }
  return Fail("cast.ToInt: cannot convert " + typeName(v) + " to integer");
}

Value ToFloat(Args args) {
  if (args.size() != 1) return Fail(Requires("cast.ToFloat", 1));
  const Value& v = args[0];
  if (v.isBoolean()) return Ok(Value::Float(v.asBoolean() ? 1.0 : 0.0));
  if (v.isNull()) return Fail("cast.ToFloat: cannot convert None to float");
  if (v.isFloat()) return Ok(v);
  // A double holds every integer up to 2^53 in magnitude; beyond that the result may be rounded,
  // as 9007199254740993 becomes 9007199254740992.
  if (v.isInteger()) return Ok(Value::Float(static_cast<double>(v.asInteger())));
  if (const auto* s = v.as<value::String>()) {
    auto f = base::ParseFloat(s->view(), 64);
    if (!f)
      return Fail("cast.ToFloat: cannot convert string \"" + std::string(s->view()) +
                  "\" to float: " + f.error().Error());
    return Ok(Value::Float(*f));
  }
  return Fail("cast.ToFloat: cannot convert " + typeName(v) + " to float");
}

Value boolean(bool b) { return b ? value::TrueValue : value::FalseValue; }

// Numbers are true when not zero, maps and arrays when not empty, and None is false. Of the types
// handled here only a string can fail, because it must be one of the known words.
Value ToBool(Args args) {
  if (args.size() != 1) return Fail(Requires("cast.ToBool", 1));
  const Value& v = args[0];
  if (const auto* m = v.as<value::Map>()) return Ok(boolean(value::SizeOf(*m) != 0));
  if (v.isFloat()) return Ok(boolean(v.asFloat() != 0));  // NaN counts as true
  if (v.isNull()) return Ok(value::FalseValue);
  if (const auto* a = v.as<value::Array>()) return Ok(boolean(value::SizeOf(*a) != 0));
  if (v.isBoolean()) return Ok(v);
  if (v.isInteger()) return Ok(boolean(v.asInteger() != 0));
  if (const auto* s = v.as<value::String>()) {
    // The word counts, not a numeric reading: the string "2" is an error, while the integer 2 is
    // true.
    std::optional<bool> b = boolWord(s->view());
    if (!b)
      return Fail("cast.ToBool: cannot convert string \"" + std::string(s->view()) +
                  "\" to boolean (valid values: true/false, 1/0, yes/no, on/off)");
    return Ok(boolean(*b));
  }
  return Fail("cast.ToBool: cannot convert " + typeName(v) + " to boolean");
}

// One string per code point; each byte outside valid UTF-8 becomes U+FFFD.
Value runes(std::string_view text) {
  std::vector<Value> out;
  // The byte count is an upper bound on the number of entries, since a code point takes at least
  // one byte. One reservation is therefore enough, if roomy for non-ASCII text.
  out.reserve(text.size());
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    // Size 1 marks a byte that could not be decoded. A genuine U+FFFD in the text takes three
    // bytes and goes through the other branch unchanged. The bytes 61 FF 62 give "a", U+FFFD and
    // "b".
    if (r.rune == base::kRuneError && r.size == 1)
      out.push_back(value::MakeString("\xEF\xBF\xBD"));
    else
      out.push_back(value::MakeString(text.substr(0, static_cast<size_t>(r.size))));
    // Moves on by exactly the bytes just decoded; the loop ends because each step consumes at
    // least one.
    text.remove_prefix(static_cast<size_t>(r.size));
  }
  return value::MakeArray(std::move(out));
}

Value ToArray(Args args) {
  if (args.size() != 1) return Fail(Requires("cast.ToArray", 1));
  const Value& v = args[0];
  if (const auto* s = v.as<value::String>()) return Ok(runes(s->view()));
  if (const auto* m = v.as<value::Map>()) {
    std::vector<Value> out;
    // Works on a snapshot, so its pairs can be moved into the new arrays without disturbing the
    // map. An empty map gives an empty array.
    std::vector<value::KeyValue> pairs = value::SnapshotPairs(*m);
    out.reserve(pairs.size());
    for (value::KeyValue& kv : pairs)
      out.push_back(value::MakeArray({std::move(kv.key), std::move(kv.value)}));
    return Ok(value::MakeArray(std::move(out)));
  }
  if (v.isNull()) return Fail("cast.ToArray: cannot convert None to array");
  // No new array is built, unlike for strings and maps.
  if (v.isArray()) return Ok(v);
  return Fail("cast.ToArray: cannot convert " + typeName(v) + " to array");
}

Value pairsToMap(const value::Array& a) {
  // Handed out only when every pair was good; at the first bad element the partly filled map is
  // dropped and the error returned instead. An empty array gives an empty map.
  auto m = value::MakeRef<value::Map>();
  value::ElementsView e(a);
  for (size_t i = 0; i < e.size(); ++i) {
    const auto* inner = e[i].as<value::Array>();
    if (!inner)
      return Fail("cast.ToMap: array element " + std::to_string(i) +
                  " is not an array (expected [key, value] pairs)");
    Pair pair = readPair(*inner);
    // Has to come before the key test, because readPair fills the key only for a length of two.
    // For [[1, 2], [3]] the message names element 1, counting from zero, with 1 element.
    if (pair.size != 2)
      return Fail("cast.ToMap: array element " + std::to_string(i) + " has " +
                  std::to_string(pair.size) + " elements (expected 2 for [key, value] pair)");
    // Floats, None and containers are refused as keys here, before Store sees them.
    if (!pairKey(pair.key))
      return Fail("cast.ToMap: key at pair " + std::to_string(i) +
                  " is not hashable (type: " + typeName(pair.key) + ")");
    m->Store(pair.key, std::move(pair.value));
  }
  return Ok(Value(std::move(m)));
}

Value ToMap(Args args) {
  if (args.size() != 1) return Fail(Requires("cast.ToMap", 1));
  const Value& v = args[0];
  if (v.isMap()) return Ok(v);
  if (v.isNull()) return Fail("cast.ToMap: cannot convert None to map");
  if (const auto* a = v.as<value::Array>()) return pairsToMap(*a);
  if (const auto* s = v.as<value::Struct>()) {
    auto m = value::MakeRef<value::Map>();
    // The values are moved out of the snapshot, not out of the struct. Field names become string
    // keys.
    for (value::StructField& f : value::SnapshotFields(*s))
      m->SetString(f.name, std::move(f.value));
    return Ok(Value(std::move(m)));
  }
  return Fail("cast.ToMap: cannot convert " + typeName(v) + " to map");
}

// Mirrors the tests of the To* functions without building a result. `target` must already be
// lower-cased and one of the six known names, because whatever matches no earlier test is treated
// as "map".
bool canCastTo(const Value& v, std::string_view target) {
  if (target == "string") return true;
  if (target == "int" || target == "float") {
    // None is missing from this list, so it falls through to false, just as ToInt and ToFloat
    // refuse it.
    if (v.isInteger() || v.isFloat() || v.isBoolean()) return true;
    const auto* s = v.as<value::String>();
    if (!s) return false;
    // Runs the same parser with the same base and width as the real conversion, so text that is
    // out of range is refused here too.
    return target == "int" ? base::ParseInt(s->view(), 10, 64).has_value()
                           : base::ParseFloat(s->view(), 64).has_value();
  }
  if (target == "bool") {
    // None is included, because ToBool turns it into false and does not fail.
    if (v.isMap() || v.isFloat() || v.isNull() || v.isArray() || v.isBoolean() || v.isInteger())
      return true;
    const auto* s = v.as<value::String>();
    return s && boolWord(s->view()).has_value();
  }
  if (target == "array") return v.isString() || v.isMap() || v.isArray();
  // "map"
  if (v.isMap() || v.is(value::ObjectKind::kStruct)) return true;
  const auto* a = v.as<value::Array>();
  if (!a) return false;
  // Repeats the checks of pairsToMap in the same order: inner array, length two, usable key. An
  // empty array passes the loop and gives true.
  for (const Value& e : value::ElementsView(*a)) {
    const auto* inner = e.as<value::Array>();
    if (!inner) return false;
    Pair pair = readPair(*inner);
    if (pair.size != 2 || !pairKey(pair.key)) return false;
  }
  return true;
}

// An unknown target name is an error, not a false answer. The answer describes the value as it is
// read now; an array changed by another task afterwards may convert differently.
Value CanCast(Args args) {
  if (args.size() != 2) return Fail(Requires("cast.CanCast", 2, "value, targetType"));
  const auto* t = args[1].as<value::String>();
  if (!t) return Fail("cast.CanCast: second argument must be a string (target type)");
  // Lower-casing makes "INT" and "Int" work as "int", and meets canCastTo's precondition.
  std::string target = base::ToLower(t->view());
  if (target != "string" && target != "int" && target != "float" && target != "bool" &&
      target != "array" && target != "map")
    return Fail("cast.CanCast: unknown target type \"" + target +
                "\" (valid types: string, int, float, bool, array, map)");
  return Ok(boolean(canCastTo(args[0], target)));
}

}  // namespace

// The help texts spell out the conversion rules for scripts, for example the accepted words of
// ToBool, so they have to change together with the code above.
value::Ref<value::Module> Module() {
  return MakeModule(
      "cast",
      {
          {"ToString",
           Help("ToString", "converts any value to its string form.")
               .Syntax("cast.ToString(value) (string, error)")
               .Section("Parameters", {"value any - the value to convert"})
               .Section("Returns", {"string - the string form of the value", kErrorReturnLine})
               .Section("Examples", {"s, _ := cast.ToString(42)     // \"42\"",
                                     "s, _ := cast.ToString(3.0)    // \"3\"",
                                     "s, _ := cast.ToString(true)   // \"true\""}),
           ToString},
          {"ToInt",
           Help("ToInt", "converts a value to an integer.")
               .Syntax("cast.ToInt(value) (int, error)")
               .Section("Parameters", {"value any - an int, float, bool or decimal string"})
               .Section("Returns", {"int - the converted integer", kErrorReturnLine})
               .Section("Examples",
                        {"n, _ := cast.ToInt(\"42\")   // 42", "n, _ := cast.ToInt(3.99)   // 3",
                         "n, _ := cast.ToInt(true)   // 1"}),
           ToInt},
          {"ToFloat",
           Help("ToFloat", "converts a value to a float.")
               .Syntax("cast.ToFloat(value) (float, error)")
               .Section("Parameters", {"value any - an int, float, bool or numeric string"})
               .Section("Returns", {"float - the converted float", kErrorReturnLine})
               .Section("Examples", {"f, _ := cast.ToFloat(\"3.14\")   // 3.14",
                                     "f, _ := cast.ToFloat(2)        // 2.0"}),
           ToFloat},
          {"ToBool",
           Help("ToBool", "converts a value to a boolean.")
               .Syntax("cast.ToBool(value) (bool, error)")
               .Section("Parameters", {"value any - the value to convert"})
               .Section("Returns", {"bool - the converted boolean", kErrorReturnLine})
               .Section("Examples", {"b, _ := cast.ToBool(\"yes\")   // true",
                                     "b, _ := cast.ToBool(0)       // false"})
               .Section(
                   "Conversion Rules",
                   {"- int: false for 0, true otherwise", "- float: false for 0.0, true otherwise",
                    "- string: true/false, 1/0, yes/no, on/off (any case, blanks trimmed); "
                    "empty is false",
                    "- array, map: true when not empty", "- None: false"}),
           ToBool},
          {"ToArray",
           Help("ToArray", "converts a value to an array.")
               .Syntax("cast.ToArray(value) (array, error)")
               .Section("Parameters", {"value any - a string, map or array"})
               .Section("Returns", {"array - the converted array", kErrorReturnLine})
               .Section("Examples", {"a, _ := cast.ToArray(\"abc\")   // [\"a\", \"b\", \"c\"]",
                                     "a, _ := cast.ToArray({\"k\": 1})   // [[\"k\", 1]]"})
               .Section("Conversion Rules",
                        {"- string: one string per character",
                         "- map: one [key, value] array per entry", "- array: the array itself"}),
           ToArray},
          {"ToMap",
           Help("ToMap", "converts a value to a map.")
               .Syntax("cast.ToMap(value) (map, error)")
               .Section("Parameters", {"value any - a map, struct or array of [key, value] pairs"})
               .Section("Returns", {"map - the converted map", kErrorReturnLine})
               .Section("Examples", {"m, _ := cast.ToMap([[\"a\", 1], [\"b\", 2]])"})
               .Section("Conversion Rules",
                        {"- array: [key, value] pairs; keys must be string, int or bool",
                         "- struct: one entry per field, keyed by the field name",
                         "- map: the map itself"}),
           ToMap},
          {"CanCast",
           Help("CanCast", "reports whether a value can be converted to the target type.")
               .Syntax("cast.CanCast(value, targetType) (bool, error)")
               .Section("Parameters",
                        {"value any - the value to test",
                         "targetType string - string, int, float, bool, array or map"})
               .Section("Returns",
                        {"bool - true when the conversion would succeed", kErrorReturnLine})
               .Section("Examples", {"ok, _ := cast.CanCast(\"42\", \"int\")   // true",
                                     "ok, _ := cast.CanCast(None, \"int\")   // false"}),
           CanCast},
      });
}

}  // namespace morvith::stdlib::modules::cast
