// The document model, its writer and the re-formatters; the reading itself is JsonReader
// (json_reader.h), which is iterative, so nesting depth costs heap, not machine stack. At the
// end of input it reports what a following space would cause, which gives "invalid character
// ' ' in numeric literal" inside a token and "unexpected end of JSON input" between tokens.
#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/json_reader.h"
#include "base/strconv.h"
#include "base/utf8.h"

namespace morvith::base {

// Holds a JSON document as a tree of values, builds that tree from parser events, and turns values
// or existing text back into JSON. Parsing runs a reader that calls TreeBuilder, which keeps one
// frame per open container and hands each finished value to the frame below. Writing goes the
// other way: Writer walks the tree with its own stack and sends strings and floats through the two
// append functions, which also serve as stand-alone helpers. Compacting and indenting build no
// tree; they check the text first, because the re-spacing loop relies on valid input.
JsonValue::~JsonValue() {
  auto* items = std::get_if<JsonArray>(&data_);
  auto* members = std::get_if<JsonObject>(&data_);
  // Scalars and empty containers leave here. The loop below depends on this: it empties each value
  // before that value is destroyed, so nested destructor calls stop at this line instead of
  // recursing down the tree.
  if ((items == nullptr || items->empty()) && (members == nullptr || members->empty())) return;
  // Move every descendant container into a flat list before anything is destroyed.
  std::vector<JsonValue> pending;
  auto takeChildren = [&pending](JsonValue& v) {
    if (auto* a = std::get_if<JsonArray>(&v.data_)) {
      for (JsonValue& item : *a) {
        // Scalars stay behind and die with clear(); only containers can lead to deeper nesting, so
        // only they are queued.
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
    // The value is moved to a local before the pop because takeChildren appends to pending, which
    // may reallocate it and would invalidate a reference to its last element.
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
  // The empty text marks a number without a source spelling; the writer then formats the double
  // itself and rejects NaN and infinities.
  v.data_ = JsonNumber{std::string(), d};
  return v;
}

JsonValue JsonValue::Int(int64_t i) {
  JsonValue v;
  // The digits are kept beside the double because a double cannot hold every int64:
  // 9007199254740993 rounds to 9007199254740992, yet is still written exactly from the text.
  v.data_ = JsonNumber{FormatInt(i), static_cast<double>(i)};
  return v;
}

// The writer copies non-empty text as it stands, without checking it against the value, so the
// caller must pass a valid JSON number.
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

// Linear search that gives null both for a missing key and for a value that is not an object. The
// pointer refers into the member list, so adding a member with set() can invalidate it.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const JsonMember& m : object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Replaces the value in place, so an existing key keeps its position; a new key goes last. Unlike
// find(), it does not test the kind first, so call it only on an object.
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

namespace json_internal {

std::string quoteChar(unsigned char c) {
  // The two quote characters come first because changing the delimiters swaps which of them needs
  // a backslash.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  // The byte is taken as a code point, so 0xE9 is passed on as U+00E9 and not as a broken piece of
  // UTF-8.
  std::string q = Quote(RuneToString(c));
  // Swap the double quotes of the quoted form for single ones.
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

}  // namespace json_internal

namespace {

using json_internal::isSpace;

// Builds the JsonValue tree from the reader's events.
class TreeBuilder {
 public:
  bool onNull() { return deliver(JsonValue()); }
  bool onBool(bool b) { return deliver(JsonValue::Bool(b)); }
  // The source text is stored along with the double, so a number such as 1e999 becomes infinity in
  // value but is still written back as 1e999.
  bool onNumber(std::string_view text, bool) {
    double d;
    if (auto parsed = ParseFloat(text); parsed) {
      d = *parsed;
    } else {
      // Only a magnitude beyond the float range fails here.
      d = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return deliver(JsonValue::NumberText(std::string(text), d));
  }
  bool onString(std::string_view s) { return deliver(JsonValue::String(std::string(s))); }
  // The key waits in the object's own frame. If its value is a container, that container gets a
  // new frame on top, and the key is still there when it closes.
  bool onKey(std::string_view key) {
    stack_.back().key.assign(key);
    return true;
  }
  bool onBeginArray() {
    stack_.emplace_back();
    stack_.back().value = JsonValue::Array();
    return true;
  }
  bool onBeginObject() {
    stack_.emplace_back();
    stack_.back().value = JsonValue::Object();
    return true;
  }
  bool onEndArray() { return close(); }
  bool onEndObject() { return close(); }

  // Moves the result out, so call it once, and only after the reader has succeeded.
  JsonValue take() { return std::move(result_); }

 private:
  // An open container.
  struct Frame {
    JsonValue value;
    std::string key;  // object: the key whose value is being read
    // Object: key -> member index, built once the object grows past a few members.
    std::unordered_map<std::string, size_t> index;
  };
  static constexpr size_t kIndexThreshold = 8;

  // The finished container must leave its frame before the pop, so that deliver() sees the parent
  // on top. For {"a":[1]}, closing the array exposes the object frame, whose key is "a", and the
  // array becomes that member.
  bool close() {
    JsonValue v = std::move(stack_.back().value);
    stack_.pop_back();
    return deliver(std::move(v));
  }

  // With no container open, the value is the document itself; otherwise it joins the innermost
  // one.
  bool deliver(JsonValue v) {
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (stack_.back().value.isArray()) {
      stack_.back().value.array().push_back(std::move(v));
    } else {
      addMember(stack_.back(), std::move(v));
    }
    return true;
  }

  // A repeated key keeps its first position and takes the new value.
  static void addMember(Frame& f, JsonValue value) {
    JsonObject& members = f.value.object();
    // A non-empty index means the object has passed the threshold, and from then on every new key
    // must be entered in it. The position stored is the one push_back is about to fill.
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
      // With seven members present, adding the eighth builds the index: positions 0 to 6 for the
      // old ones and 7 for the new key. Smaller objects are scanned, which avoids a hash table for
      // each.
      if (members.size() + 1 >= kIndexThreshold) {
        for (size_t i = 0; i < members.size(); ++i) f.index.emplace(members[i].key, i);
        f.index.emplace(f.key, members.size());
      }
    }
    members.push_back(JsonMember{std::move(f.key), std::move(value)});
    f.key.clear();
  }

  std::vector<Frame> stack_;
  JsonValue result_;
};

class Writer {
 public:
  // Keeps references to the options and the output, so both must outlive the writer.
  Writer(const JsonWriteOptions& o, std::string& out) : o_(o), out_(out), pretty_(o.indented) {}

  // Walks the document with an explicit stack, so any depth up to the limit is safe on any
  // thread's stack.
  bool write(const JsonValue& root) {
    struct Open {
      const JsonValue* container;
      // Points into the document, which must therefore stay unchanged during the walk.
      std::vector<const JsonMember*> order;  // objects: members in output order
      size_t next = 0;
    };
    std::vector<Open> stack;
    // A non-null v is a value still to be written; null means carry on with the innermost open
    // container.
    const JsonValue* v = &root;
    for (;;) {
      if (v != nullptr) {
        // Counts the containers around v, so a value inside exactly kJsonMaxDepth of them is still
        // written and one level more fails.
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
              // Keys compare as bytes, and the stable sort leaves equal keys in document order.
              // Only the pointers move, not the members.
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
      // Reached at once for a scalar root, and otherwise after the outermost bracket is closed.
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
        // Advanced before the child is handled, because a container child is pushed above this
        // entry, which must then resume at the following element.
        ++top.next;
        continue;
      }
      // An empty container stays on one line as [] or {}. Otherwise the closing bracket is
      // indented one level less than its elements.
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
        // Source text wins over the double, so the finite check below applies only to numbers
        // built without text.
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
      // Arrays and objects do not get here, since write() opens them itself.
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
  // The text must already have passed CheckJson: the string scan below has no end test and the
  // depth count relies on balanced brackets.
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
    // The line break after an opening bracket is put off until the next token shows that the
    // container is not empty. With a two-space indent, [1,{}] gives "[", "  1,", "  {}" and "]" on
    // four lines.
    if (pretty && needIndent && c != ']' && c != '}') {
      newline(depth);
      needIndent = false;
    }
    switch (c) {
      case '"': {
        // Strings are copied whole, so spaces and brackets inside them are untouched. A backslash
        // skips two bytes, which keeps an escaped quote from ending the string.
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
        // needIndent still set here means nothing followed the opening bracket, so the pair stays
        // together.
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
  // Indenting keeps the white space after the document but drops what came before it; compacting
  // drops both.
  if (pretty) out.append(text.substr(end));
  return out;
}

}  // namespace

// On failure the partly built tree goes away with the builder and only the reader's error is
// returned.
std::expected<JsonValue, JsonError> ParseJson(std::string_view text) {
  TreeBuilder builder;
  JsonReader reader(text, builder);
  if (!reader.read()) return std::unexpected(reader.error());
  return builder.take();
}

// Runs the same reader as ParseJson with another handler, so both take their syntax rules and
// errors from one place.
std::expected<void, JsonError> CheckJson(std::string_view text) {
  JsonNoopHandler none;
  JsonReader reader(text, none);
  if (!reader.read()) return std::unexpected(reader.error());
  return {};
}

bool ValidJson(std::string_view text) { return CheckJson(text).has_value(); }

std::expected<std::string, std::string> WriteJson(const JsonValue& v,
                                                  const JsonWriteOptions& options) {
  // Output is collected locally, so text written before a failure does not reach the caller.
  std::string out;
  Writer w(options, out);
  if (!w.write(v)) return std::unexpected(w.error());
  return out;
}

namespace {

// Bytes written as they are: printable ASCII other than the quote and the backslash; the HTML
// table also stops at '<', '>' and '&'.
struct PlainTable {
  bool plain[2][256] = {};
  constexpr PlainTable() {
    // Control bytes and everything from 0x80 up keep the default false and take the slow path;
    // 0x7f counts as plain.
    for (int b = 0x20; b < 0x80; ++b) {
      bool p = b != '"' && b != '\\';
      plain[0][b] = p;
      plain[1][b] = p && b != '<' && b != '>' && b != '&';
    }
  }
};
constexpr PlainTable kPlain{};

}  // namespace

// Returns the full size when nothing needs escaping. For ab<c it gives 4, or 2 with escapeHtml.
size_t JsonPlainPrefix(std::string_view s, bool escapeHtml) {
  const bool* plain = kPlain.plain[escapeHtml ? 1 : 0];
  size_t i = 0;
  while (i < s.size() && plain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

void AppendJsonString(std::string& out, std::string_view s, bool escapeHtml) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool* plain = kPlain.plain[escapeHtml ? 1 : 0];
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // A run of plain bytes goes in with one append.
    size_t run = i;
    while (run < s.size() && plain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '"' || b == '\\') {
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
    // A one-byte result for a byte of 0x80 or above means it starts no valid sequence. It is
    // replaced and only that byte is skipped, so decoding resumes at the next one.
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
  // Zero is excluded so that it does not fall under the small limit. 1e20 is written out in full,
  // while 1e21 takes an exponent.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Marks where this number begins, since out may already hold text; the length test then keeps
  // the check within the number's own bytes.
  size_t start = out.size();
  AppendFloat(out, d, exp ? 'e' : 'f', -1);
  if (exp) {
    // Two-digit negative exponents lose their leading zero: 1e-07 becomes 1e-7.
    size_t n = out.size() - start;
    // Leaves 1e-10 alone because its exponent starts with 1, and 1e+21 because its sign is a plus.
    if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
        out[out.size() - 2] == '0') {
      out.erase(out.size() - 2, 1);
    }
  }
}

std::expected<std::string, JsonError> CompactJson(std::string_view text) {
  // Checking first is required, not just polite: reformat() does not detect malformed text.
  if (auto checked = CheckJson(text); !checked) return std::unexpected(checked.error());
  return reformat(text, false, {}, {});
}

std::expected<std::string, JsonError> IndentJson(std::string_view text, std::string_view prefix,
                                                 std::string_view indent) {
  if (auto checked = CheckJson(text); !checked) return std::unexpected(checked.error());
  return reformat(text, true, prefix, indent);
}

}  // namespace morvith::base
