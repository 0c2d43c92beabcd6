// The reader is iterative (an explicit stack of open containers), so nesting depth costs heap,
// not machine stack. At the end of input it reports what a following space would cause, which
// gives "invalid character ' ' in numeric literal" inside a token and "unexpected end of JSON
// input" between tokens.
#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/strconv.h"
#include "base/utf8.h"

namespace morvith::base {

JsonValue::~JsonValue() {
  auto* items = std::get_if<JsonArray>(&data_);
  auto* members = std::get_if<JsonObject>(&data_);
  if ((items == nullptr || items->empty()) && (members == nullptr || members->empty())) return;
  // Move every descendant container into a flat list before anything is destroyed.
  std::vector<JsonValue> pending;
  auto takeChildren = [&pending](JsonValue& v) {
    if (auto* a = std::get_if<JsonArray>(&v.data_)) {
      for (JsonValue& item : *a) {
        if (item.isArray() || item.isObject()) pending.push_back(std::move(item));
      }
      a->clear();
    } else if (auto* o = std::get_if<JsonObject>(&v.data_)) {
      for (JsonMember& m : *o) {
        if (m.value.isArray() || m.value.isObject()) pending.push_back(std::move(m.value));
      }
      o->clear();
    }
  };
  takeChildren(*this);
  while (!pending.empty()) {
    JsonValue v = std::move(pending.back());
    pending.pop_back();
    takeChildren(v);
  }
}

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.data_ = b;
  return v;
}

JsonValue JsonValue::Number(double d) {
  JsonValue v;
  v.data_ = JsonNumber{std::string(), d};
  return v;
}

JsonValue JsonValue::Int(int64_t i) {
  JsonValue v;
  v.data_ = JsonNumber{FormatInt(i), static_cast<double>(i)};
  return v;
}

JsonValue JsonValue::NumberText(std::string text, double value) {
  JsonValue v;
  v.data_ = JsonNumber{std::move(text), value};
  return v;
}

JsonValue JsonValue::String(std::string s) {
  JsonValue v;
  v.data_ = std::move(s);
  return v;
}

JsonValue JsonValue::Array(JsonArray items) {
  JsonValue v;
  v.data_ = std::move(items);
  return v;
}

JsonValue JsonValue::Object(JsonObject members) {
  JsonValue v;
  v.data_ = std::move(members);
  return v;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const JsonMember& m : object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void JsonValue::set(std::string key, JsonValue value) {
  JsonObject& members = object();
  for (JsonMember& m : members) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  members.push_back(JsonMember{std::move(key), std::move(value)});
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte as the error texts show it: the byte read as a Latin-1 rune, quoted.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = Quote(RuneToString(c));
  // Swap the double quotes of the quoted form for single ones.
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

// An open container while parsing.
struct Frame {
  JsonValue value;
  std::string key;  // object: the key whose value is being parsed
  // Object: key -> member index, built once the object grows past a few members.
  std::unordered_map<std::string, size_t> index;
};

constexpr size_t kIndexThreshold = 8;

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::expected<JsonValue, JsonError> parse() {
    JsonValue result;
    if (!parseDocument(result)) return std::unexpected(error_);
    return result;
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }

  // A failure between tokens: the end of input is "unexpected end of JSON input".
  bool fail(std::string_view context) {
    error_.offset = pos_;
    if (atEnd()) {
      error_.message = "unexpected end of JSON input";
    } else {
      error_.message = "invalid character " + quoteChar(static_cast<unsigned char>(s_[pos_])) +
                       " " + std::string(context);
    }
    return false;
  }

  // A failure inside a token: the end of input reads as a space that does not belong there.
  bool failInToken(std::string_view context) {
    error_.offset = pos_;
    unsigned char c = atEnd() ? ' ' : static_cast<unsigned char>(s_[pos_]);
    error_.message = "invalid character " + quoteChar(c) + " " + std::string(context);
    return false;
  }

  bool parseDocument(JsonValue& result) {
    std::vector<Frame> stack;
    skipSpace();
    for (;;) {
      // At the start of a value (white space skipped).
      JsonValue value;
      if (atEnd()) return fail("");
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        if (stack.size() >= static_cast<size_t>(kJsonMaxDepth)) {
          return failInToken("exceeded max depth");
        }
        ++pos_;
        skipSpace();
        stack.emplace_back();
        if (c == '[') {
          stack.back().value = JsonValue::Array();
          if (!atEnd() && s_[pos_] == ']') {
            ++pos_;
            value = std::move(stack.back().value);
            stack.pop_back();
          } else {
            continue;
          }
        } else {
          stack.back().value = JsonValue::Object();
          if (!atEnd() && s_[pos_] == '}') {
            ++pos_;
            value = std::move(stack.back().value);
            stack.pop_back();
          } else {
            if (!parseKey(stack.back())) return false;
            continue;
          }
        }
      } else if (c == '"') {
        std::string str;
        if (!parseString(str)) return false;
        value = JsonValue::String(std::move(str));
      } else if (c == '-' || isDigit(c)) {
        if (!parseNumber(value)) return false;
      } else if (c == 't') {
        if (!parseLiteral("true")) return false;
        value = JsonValue::Bool(true);
      } else if (c == 'f') {
        if (!parseLiteral("false")) return false;
        value = JsonValue::Bool(false);
      } else if (c == 'n') {
        if (!parseLiteral("null")) return false;
      } else {
        return fail("looking for beginning of value");
      }
      // A value is complete: hand it to the enclosing containers, closing those that end.
      for (;;) {
        if (stack.empty()) {
          skipSpace();
          if (!atEnd()) return fail("after top-level value");
          result = std::move(value);
          return true;
        }
        Frame& top = stack.back();
        skipSpace();
        if (top.value.isArray()) {
          top.value.array().push_back(std::move(value));
          if (!atEnd() && s_[pos_] == ',') {
            ++pos_;
            skipSpace();
            break;
          }
          if (!atEnd() && s_[pos_] == ']') {
            ++pos_;
            value = std::move(top.value);
            stack.pop_back();
            continue;
          }
          return fail("after array element");
        }
        addMember(top, std::move(value));
        if (!atEnd() && s_[pos_] == ',') {
          ++pos_;
          skipSpace();
          if (!parseKey(top)) return false;
          break;
        }
        if (!atEnd() && s_[pos_] == '}') {
          ++pos_;
          value = std::move(top.value);
          stack.pop_back();
          continue;
        }
        return fail("after object key:value pair");
      }
    }
  }

  // Reads `"key" :` and leaves the position at the start of the value.
  bool parseKey(Frame& f) {
    if (atEnd() || s_[pos_] != '"') return fail("looking for beginning of object key string");
    f.key.clear();
    if (!parseString(f.key)) return false;
    skipSpace();
    if (atEnd() || s_[pos_] != ':') return fail("after object key");
    ++pos_;
    skipSpace();
    return true;
  }

  // A repeated key keeps its first position and takes the new value.
  void addMember(Frame& f, JsonValue value) {
    JsonObject& members = f.value.object();
    if (!f.index.empty()) {
      auto [it, inserted] = f.index.try_emplace(f.key, members.size());
      if (!inserted) {
        members[it->second].value = std::move(value);
        return;
      }
    } else {
      for (JsonMember& m : members) {
        if (m.key == f.key) {
          m.value = std::move(value);
          return;
        }
      }
      if (members.size() + 1 >= kIndexThreshold) {
        for (size_t i = 0; i < members.size(); ++i) f.index.emplace(members[i].key, i);
        f.index.emplace(f.key, members.size());
      }
    }
    members.push_back(JsonMember{std::move(f.key), std::move(value)});
    f.key.clear();
  }

  bool parseLiteral(std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i) {
      ++pos_;
      if (atEnd() || s_[pos_] != word[i]) {
        return failInToken("in literal " + std::string(word) + " (expecting " +
                           quoteChar(static_cast<unsigned char>(word[i])) + ")");
      }
    }
    ++pos_;
    return true;
  }

  bool parseNumber(JsonValue& out) {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (atEnd() || !isDigit(s_[pos_])) return failInToken("in numeric literal");
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    }
    if (!atEnd() && s_[pos_] == '.') {
      ++pos_;
      if (atEnd() || !isDigit(s_[pos_])) {
        return failInToken("after decimal point in numeric literal");
      }
      while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    }
    if (!atEnd() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!atEnd() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (atEnd() || !isDigit(s_[pos_])) return failInToken("in exponent of numeric literal");
      while (!atEnd() && isDigit(s_[pos_])) ++pos_;
    }
    std::string text(s_.substr(start, pos_ - start));
    double d;
    if (auto parsed = ParseFloat(text); parsed) {
      d = *parsed;
    } else {
      // Only a magnitude beyond the float range fails here.
      d = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    out = JsonValue::NumberText(std::move(text), d);
    return true;
  }

  // Four hex digits after \u.
  bool parseHex4(char32_t& r) {
    r = 0;
    for (int i = 0; i < 4; ++i) {
      int h = atEnd() ? -1 : hexValue(s_[pos_]);
      if (h < 0) return failInToken("in \\u hexadecimal character escape");
      r = r * 16 + static_cast<char32_t>(h);
      ++pos_;
    }
    return true;
  }

  bool parseString(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      size_t run = pos_;
      while (run < s_.size()) {
        auto b = static_cast<unsigned char>(s_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++run;
      }
      out.append(s_.substr(pos_, run - pos_));
      pos_ = run;
      if (atEnd()) return fail("");
      auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return fail("in string literal");
      if (b >= 0x80) {
        DecodedRune d = DecodeRune(s_.substr(pos_));
        if (d.size == 1) {
          AppendRune(out, kRuneError);
        } else {
          out.append(s_.substr(pos_, static_cast<size_t>(d.size)));
        }
        pos_ += static_cast<size_t>(d.size);
        continue;
      }
      // Escape sequence.
      ++pos_;
      if (atEnd()) return failInToken("in string escape code");
      char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          char32_t r;
          if (!parseHex4(r)) return false;
          if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate pairs only with an immediately following low one.
            if (pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              char32_t lo = 0;
              bool hex = true;
              for (int i = 0; i < 4; ++i) {
                int h = hexValue(s_[pos_ + 2 + static_cast<size_t>(i)]);
                if (h < 0) hex = false;
                lo = lo * 16 + static_cast<char32_t>(h < 0 ? 0 : h);
              }
              if (hex && lo >= 0xDC00 && lo < 0xE000) {
                pos_ += 6;
                AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
                break;
              }
            }
            r = kRuneError;
          } else if (r >= 0xDC00 && r < 0xE000) {
            r = kRuneError;
          }
          AppendRune(out, r);
          break;
        }
        default:
          --pos_;
          return failInToken("in string escape code");
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  JsonError error_;
};

class Writer {
 public:
  Writer(const JsonWriteOptions& o, std::string& out) : o_(o), out_(out), pretty_(o.indented) {}

  // Walks the document with an explicit stack, so any depth up to the limit is safe on any
  // thread's stack.
  bool write(const JsonValue& root) {
    struct Open {
      const JsonValue* container;
      std::vector<const JsonMember*> order;  // objects: members in output order
      size_t next = 0;
    };
    std::vector<Open> stack;
    const JsonValue* v = &root;
    for (;;) {
      if (v != nullptr) {
        int depth = static_cast<int>(stack.size());
        if (depth > kJsonMaxDepth) {
          error_ = "json: exceeded max depth";
          return false;
        }
        if (v->kind() == JsonValue::Kind::kArray || v->kind() == JsonValue::Kind::kObject) {
          Open open{v, {}, 0};
          if (v->kind() == JsonValue::Kind::kObject) {
            open.order.reserve(v->object().size());
            for (const JsonMember& m : v->object()) open.order.push_back(&m);
            if (o_.sortKeys) {
              std::stable_sort(
                  open.order.begin(), open.order.end(),
                  [](const JsonMember* x, const JsonMember* y) { return x->key < y->key; });
            }
          }
          out_.push_back(v->kind() == JsonValue::Kind::kArray ? '[' : '{');
          stack.push_back(std::move(open));
        } else if (!writeScalar(*v)) {
          return false;
        }
        v = nullptr;
      }
      if (stack.empty()) return true;
      // Next child of the innermost open container, or its closing bracket.
      Open& top = stack.back();
      int depth = static_cast<int>(stack.size());
      bool isArray = top.container->kind() == JsonValue::Kind::kArray;
      size_t count = isArray ? top.container->array().size() : top.order.size();
      if (top.next < count) {
        if (top.next > 0) out_.push_back(',');
        newline(depth);
        if (isArray) {
          v = &top.container->array()[top.next];
        } else {
          const JsonMember* m = top.order[top.next];
          AppendJsonString(out_, m->key, o_.escapeHtml);
          out_.push_back(':');
          if (pretty_) out_.push_back(' ');
          v = &m->value;
        }
        ++top.next;
        continue;
      }
      if (count > 0) newline(depth - 1);
      out_.push_back(isArray ? ']' : '}');
      stack.pop_back();
    }
  }

  const std::string& error() const { return error_; }

 private:
  bool writeScalar(const JsonValue& v) {
    switch (v.kind()) {
      case JsonValue::Kind::kNull:
        out_.append("null");
        return true;
      case JsonValue::Kind::kBool:
        out_.append(v.boolValue() ? "true" : "false");
        return true;
      case JsonValue::Kind::kNumber:
        if (!v.numberText().empty()) {
          out_.append(v.numberText());
          return true;
        }
        if (!std::isfinite(v.number())) {
          error_ = "json: unsupported value: " + FormatFloat(v.number(), 'g', -1);
          return false;
        }
        AppendJsonFloat(out_, v.number());
        return true;
      case JsonValue::Kind::kString:
        AppendJsonString(out_, v.str(), o_.escapeHtml);
        return true;
      default:
        return true;
    }
  }

  void newline(int depth) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(o_.prefix);
    for (int i = 0; i < depth; ++i) out_.append(o_.indent);
  }

  const JsonWriteOptions& o_;
  std::string& out_;
  bool pretty_;
  std::string error_;
};

// Walks valid JSON text, copying tokens and re-spacing between them.
std::string reformat(std::string_view text, bool pretty, std::string_view prefix,
                     std::string_view indent) {
  size_t begin = 0, end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  std::string out;
  out.reserve(text.size());
  auto newline = [&](int depth) {
    out.push_back('\n');
    out.append(prefix);
    for (int i = 0; i < depth; ++i) out.append(indent);
  };
  int depth = 0;
  bool needIndent = false;  // just opened a container; its first element goes on a new line
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (isSpace(c)) continue;
    if (pretty && needIndent && c != ']' && c != '}') {
      newline(depth);
      needIndent = false;
    }
    switch (c) {
      case '"': {
        size_t j = i + 1;
        while (text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        out.append(text.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        ++depth;
        needIndent = true;
        break;
      case '}':
      case ']':
        --depth;
        if (pretty && !needIndent) newline(depth);
        needIndent = false;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        if (pretty) newline(depth);
        break;
      case ':':
        out.push_back(c);
        if (pretty) out.push_back(' ');
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  if (pretty) out.append(text.substr(end));
  return out;
}

}  // namespace

std::expected<JsonValue, JsonError> ParseJson(std::string_view text) {
  return Parser(text).parse();
}

bool ValidJson(std::string_view text) { return ParseJson(text).has_value(); }

std::expected<std::string, std::string> WriteJson(const JsonValue& v,
                                                  const JsonWriteOptions& options) {
  std::string out;
  Writer w(options, out);
  if (!w.write(v)) return std::unexpected(w.error());
  return out;
}

void AppendJsonString(std::string& out, std::string_view s, bool escapeHtml) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' &&
          !(escapeHtml && (b == '<' || b == '>' || b == '&'))) {
        out.push_back(static_cast<char>(b));
      } else if (b == '"' || b == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(b));
      } else if (b == '\n') {
        out.append("\\n");
      } else if (b == '\r') {
        out.append("\\r");
      } else if (b == '\t') {
        out.append("\\t");
      } else {
        out.append("\\u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.size == 1) {
      out.append("\\ufffd");
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line and paragraph separators end lines in JavaScript source.
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.size)));
    }
    i += static_cast<size_t>(d.size);
  }
  out.push_back('"');
}

void AppendJsonFloat(std::string& out, double d) {
  double a = std::fabs(d);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  size_t start = out.size();
  AppendFloat(out, d, exp ? 'e' : 'f', -1);
  if (exp) {
    // Two-digit negative exponents lose their leading zero: 1e-07 becomes 1e-7.
    size_t n = out.size() - start;
    if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
        out[out.size() - 2] == '0') {
      out.erase(out.size() - 2, 1);
    }
  }
}

std::expected<std::string, JsonError> CompactJson(std::string_view text) {
  if (auto parsed = ParseJson(text); !parsed) return std::unexpected(parsed.error());
  return reformat(text, false, {}, {});
}

std::expected<std::string, JsonError> IndentJson(std::string_view text, std::string_view prefix,
                                                 std::string_view indent) {
  if (auto parsed = ParseJson(text); !parsed) return std::unexpected(parsed.error());
  return reformat(text, true, prefix, indent);
}

}  // namespace morvith::base
