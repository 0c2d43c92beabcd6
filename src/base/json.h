// JSON documents: a value model that keeps object key order and number text, a reader with the
// validity rules and error texts scripts see ("invalid character 'x' after object key"), a
// writer with HTML-safe string escaping and shortest float text, and whitespace re-formatters.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvith::base {

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members in document order; keys are unique after parsing (a repeated key keeps its first
// position and takes the last value).
using JsonObject = std::vector<JsonMember>;

struct JsonNumber {
  std::string text;  // as written in the document; empty for numbers built from a double
  double value = 0;
};

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue() = default;
  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  // Tears nested containers down without recursion, so any depth is safe to destroy.
  ~JsonValue();

  static JsonValue Bool(bool b);
  // A float; written with the shortest text ("1e+21", "0.000001"). NaN and infinities cannot be
  // written and make the writer fail.
  static JsonValue Number(double d);
  static JsonValue Int(int64_t i);
  // A number with its document text, written back unchanged.
  static JsonValue NumberText(std::string text, double value);
  static JsonValue String(std::string s);
  static JsonValue Array(JsonArray items = {});
  static JsonValue Object(JsonObject members = {});

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::kNull; }
  bool isBool() const { return kind() == Kind::kBool; }
  bool isNumber() const { return kind() == Kind::kNumber; }
  bool isString() const { return kind() == Kind::kString; }
  bool isArray() const { return kind() == Kind::kArray; }
  bool isObject() const { return kind() == Kind::kObject; }

  // Accessors require the matching kind.
  bool boolValue() const { return std::get<bool>(data_); }
  double number() const { return std::get<JsonNumber>(data_).value; }
  // The document text of a parsed number ("" for numbers built from a double).
  const std::string& numberText() const { return std::get<JsonNumber>(data_).text; }
  const std::string& str() const { return std::get<std::string>(data_); }
  const JsonArray& array() const { return std::get<JsonArray>(data_); }
  JsonArray& array() { return std::get<JsonArray>(data_); }
  const JsonObject& object() const { return std::get<JsonObject>(data_); }
  JsonObject& object() { return std::get<JsonObject>(data_); }

  // Object member lookup; nullptr if absent or not an object.
  const JsonValue* find(std::string_view key) const;
  // Sets an object member, replacing an existing one in place.
  void set(std::string key, JsonValue value);

 private:
  std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject> data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

struct JsonError {
  std::string message;  // e.g. "unexpected end of JSON input"
  size_t offset = 0;    // byte offset where the problem was found
};

// Nesting deeper than this is rejected ("exceeded max depth").
inline constexpr int kJsonMaxDepth = 10000;

// Parses exactly one JSON value surrounded by optional white space. Strings are decoded with
// invalid UTF-8 bytes and unpaired surrogates replaced by U+FFFD.
std::expected<JsonValue, JsonError> ParseJson(std::string_view text);
// The grammar check of ParseJson without building anything.
std::expected<void, JsonError> CheckJson(std::string_view text);
bool ValidJson(std::string_view text);

struct JsonWriteOptions {
  // Indented output: every element on its own line starting with prefix and one indent per
  // level; the first line carries no prefix, empty arrays and objects stay "[]" and "{}".
  bool indented = false;
  std::string_view prefix;
  std::string_view indent;
  bool escapeHtml = true;  // <, > and & as \u003c, \u003e, \u0026
  bool sortKeys = false;   // object members in byte order of their keys
};

// Fails only for a number that is NaN or infinite: "json: unsupported value: NaN".
std::expected<std::string, std::string> WriteJson(const JsonValue& v,
                                                  const JsonWriteOptions& options = {});
// A JSON string literal: quotes, \" \\ \n \r \t, other controls as \u00XX, U+2028 and U+2029
// escaped, each invalid UTF-8 byte as \ufffd.
void AppendJsonString(std::string& out, std::string_view s, bool escapeHtml = true);
// The length of the longest prefix of s that AppendJsonString copies unchanged.
size_t JsonPlainPrefix(std::string_view s, bool escapeHtml = true);
// JSON float text: shortest round-trip digits, plain notation unless the magnitude is below
// 1e-6 or at least 1e21. The value must be finite.
void AppendJsonFloat(std::string& out, double d);

// Re-format JSON text without re-encoding: strings and numbers are copied byte for byte.
// Compact drops all insignificant white space. Indent drops leading white space, puts elements
// on their own lines and keeps white space after the value. Both fail on invalid input with
// the reader's error text.
std::expected<std::string, JsonError> CompactJson(std::string_view text);
std::expected<std::string, JsonError> IndentJson(std::string_view text, std::string_view prefix,
                                                 std::string_view indent);

}  // namespace morvith::base
