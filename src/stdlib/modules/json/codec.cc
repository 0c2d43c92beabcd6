// The encoder keeps an explicit stack of open containers, so deep values cost heap rather than
// machine stack, and it stops at the reader's own nesting limit: a value that contains itself
// fails instead of descending without end.
#include "stdlib/modules/json/codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/strconv.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::json {
namespace {

using value::Value;

constexpr std::string_view kKeysMessage =
    "json.Marshal: map keys must be strings for JSON compatibility";

class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {
    // Room for a small record's text and nesting without growing.
    out_.reserve(128);
    open_.reserve(4);
    members_.reserve(16);
  }

  std::expected<void, EncodeError> run(const Value& root) {
    if (!writeValue(root)) return std::unexpected(*error_);
    while (!open_.empty()) {
      Open& top = open_.back();
      size_t count = top.isMap ? top.membersEnd - top.membersBegin : top.items.size();
      if (top.next == count) {
        out_.push_back(top.isMap ? '}' : ']');
        if (top.isMap) members_.resize(top.membersBegin);
        open_.pop_back();
        continue;
      }
      const Value* v;
      if (top.isMap) {
        const Member& m = members_[top.membersBegin + top.next];
        writeString(top.next > 0 ? ',' : 0, m.key, ':');
        v = m.value;
      } else {
        if (top.next > 0) out_.push_back(',');
        v = &top.items[top.next];
      }
      ++top.next;
      if (!writeValue(*v)) return std::unexpected(*error_);
    }
    // A NaN or an infinity is the encoder's refusal; a bad key found anywhere comes first.
    if (floatError_) return std::unexpected(*floatError_);
    return {};
  }

 private:
  struct Member {
    std::string_view key;
    const Value* value;
  };
  struct Open {
    const value::Object* container = nullptr;
    bool isMap = false;
    std::span<const Value> items;  // array elements
    size_t membersBegin = 0;       // map members: a range of members_, sorted
    size_t membersEnd = 0;
    size_t next = 0;
    std::vector<Value> ownedItems;  // copies taken while tasks run
    std::vector<value::KeyValue> ownedPairs;
  };

  // Writes a scalar, or opens a container; false on a failure that ends the walk.
  bool writeValue(const Value& v) {
    switch (v.tag()) {
      case Value::Tag::kNull:
        out_.append("null");
        return true;
      case Value::Tag::kBoolean:
        out_.append(v.asBoolean() ? "true" : "false");
        return true;
      case Value::Tag::kInteger:
        base::AppendInt(out_, v.asInteger());
        return true;
      case Value::Tag::kFloat:
        if (std::isfinite(v.asFloat())) {
          base::AppendJsonFloat(out_, v.asFloat());
        } else if (!floatError_) {
          floatError_ =
              EncodeError{EncodeError::Kind::kEncoder,
                          "json: unsupported value: " + base::FormatFloat(v.asFloat(), 'g', -1)};
        }
        return true;
      case Value::Tag::kObject:
        break;
      default:
        out_.append("null");  // engine-internal markers print nothing: they are not values
        return true;
    }
    if (const auto* s = v.as<value::String>()) {
      writeString(0, s->view(), 0);
      return true;
    }
    if (const auto* a = v.as<value::Array>()) return openArray(*a);
    if (const auto* m = v.as<value::Map>()) return openMap(*m);
    base::AppendJsonString(out_, v.Inspect(), true);
    return true;
  }

  // `lead` (unless 0), s as a JSON string and `tail` (unless 0); a string that needs no escape
  // goes in with one copy.
  void writeString(char lead, std::string_view s, char tail) {
    size_t n = s.size();
    if (base::JsonPlainPrefix(s) != n) {
      if (lead) out_.push_back(lead);
      base::AppendJsonString(out_, s, true);
      if (tail) out_.push_back(tail);
      return;
    }
    size_t at = out_.size();
    size_t size = at + n + 2 + (lead != 0) + (tail != 0);
    out_.resize_and_overwrite(size, [&](char* p, size_t) {
      p += at;
      if (lead) *p++ = lead;
      *p++ = '"';
      if (n) std::memcpy(p, s.data(), n);
      p += n;
      *p++ = '"';
      if (tail) *p = tail;
      return size;
    });
  }

  bool checkDepth(const value::Object* container) {
    if (open_.size() < static_cast<size_t>(base::kJsonMaxDepth)) return true;
    std::unordered_set<const value::Object*> path;
    for (const Open& o : open_) path.insert(o.container);
    std::string message = "json: exceeded max depth";
    if (path.size() < open_.size() || path.contains(container)) {
      message =
          "json: unsupported value: encountered a cycle via " + std::string(container->Type());
    }
    error_ = EncodeError{EncodeError::Kind::kEncoder, std::move(message)};
    return false;
  }

  bool openArray(const value::Array& a) {
    if (!checkDepth(&a)) return false;
    Open o;
    o.container = &a;
    if (value::ConcurrentUse()) {
      // Another task may change the array meanwhile: walk a copy.
      o.ownedItems = value::SnapshotElements(a);
      o.items = o.ownedItems;
    } else {
      o.items = a.Elements();
    }
    out_.push_back('[');
    open_.push_back(std::move(o));
    return true;
  }

  bool openMap(const value::Map& m) {
    if (!checkDepth(&m)) return false;
    Open o;
    o.container = &m;
    o.isMap = true;
    o.membersBegin = members_.size();
    auto add = [this](const Value& key, const Value& val) {
      const auto* s = key.as<value::String>();
      if (!s) return false;
      members_.push_back(Member{s->view(), &val});
      return true;
    };
    bool keysOk = true;
    if (value::ConcurrentUse()) {
      o.ownedPairs = value::SnapshotPairs(m);
      for (const value::KeyValue& kv : o.ownedPairs) keysOk = keysOk && add(kv.key, kv.value);
    } else {
      m.forEach([&](const Value& key, const Value& val) { keysOk = keysOk && add(key, val); });
    }
    if (!keysOk) {
      error_ = EncodeError{EncodeError::Kind::kKeys, std::string(kKeysMessage)};
      return false;
    }
    o.membersEnd = members_.size();
    auto before = [](const Member& x, const Member& y) {
      // Keys mostly differ in their first byte.
      if (!x.key.empty() && !y.key.empty() && x.key[0] != y.key[0]) {
        return static_cast<unsigned char>(x.key[0]) < static_cast<unsigned char>(y.key[0]);
      }
      return x.key < y.key;
    };
    // A map decoded from JSON text (or filled in key order) needs no sort.
    auto first = members_.begin() + static_cast<ptrdiff_t>(o.membersBegin);
    if (!std::is_sorted(first, members_.end(), before)) std::sort(first, members_.end(), before);
    out_.push_back('{');
    open_.push_back(std::move(o));
    return true;
  }

  std::string& out_;
  std::vector<Open> open_;
  std::vector<Member> members_;  // the members of every open map, innermost last
  std::optional<EncodeError> error_;
  std::optional<EncodeError> floatError_;
};

// Builds script values from the reader's events. Completed values wait on one stack; a closing
// bracket gathers the values of its container from there.
class ValueBuilder {
 public:
  ValueBuilder() {
    values_.reserve(16);
    starts_.reserve(8);
  }
  bool onNull() { return push(value::NullValue); }
  bool onBool(bool b) { return push(b ? value::TrueValue : value::FalseValue); }
  bool onString(std::string_view s) { return push(value::MakeString(s)); }
  bool onKey(std::string_view key) { return push(keyString(key)); }
  bool onBeginArray() {
    starts_.push_back(values_.size());
    return true;
  }
  bool onBeginObject() { return onBeginArray(); }
  bool onEndArray() {
    size_t start = starts_.back();
    starts_.pop_back();
    value::ElementVector items;
    items.reserve(values_.size() - start);
    for (size_t i = start; i < values_.size(); ++i) items.push_back(std::move(values_[i]));
    values_.resize(start);
    return push(Value(value::MakeRef<value::Array>(std::move(items))));
  }
  bool onEndObject() {
    size_t start = starts_.back();
    starts_.pop_back();
    // Filed the way literals are; a repeated key keeps its place and takes the later value.
    auto map = value::MakeRef<value::Map>();
    int64_t pairs = static_cast<int64_t>((values_.size() - start) / 2);
    if (pairs <= value::Map::kMaxRoom) map->Reserve(pairs);
    map->StorePairs(values_.data() + start, static_cast<size_t>(pairs), true);
    values_.resize(start);
    return push(Value(std::move(map)));
  }

  bool onNumber(std::string_view text, bool integral) {
    if (integral) {
      if (auto exact = exactInteger(text)) return push(Value::Integer(*exact));
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
      // Out of range: a tiny magnitude reads as zero, a huge one cannot be read.
      auto parsed = base::ParseFloat(text);
      if (!parsed) {
        error_ = "number " + std::string(text) + " is out of range";
        return false;
      }
      d = *parsed;
    }
    // A whole double within the 64-bit range is an Integer.
    if (d == std::trunc(d) && d >= -0x1p63 && d < 0x1p63) {
      return push(Value::Integer(static_cast<int64_t>(d)));
    }
    return push(Value::Float(d));
  }

  Value take() { return std::move(values_.back()); }
  const std::string& error() const { return error_; }

 private:
  // Documents repeat their keys, and so do the records a program decodes one after another: one
  // String per distinct short key serves every object. The keys seen last on this thread are kept
  // in a small table placed by length and end bytes; a key whose place holds another key is made
  // anew and takes the place.
  Value keyString(std::string_view key) {
    constexpr size_t kLongKey = 64;
    if (key.empty() || key.size() > kLongKey) return value::MakeString(key);
    size_t place = (key.size() * 7 + static_cast<unsigned char>(key[0]) * 3 +
                    static_cast<unsigned char>(key.back())) %
                   kKeyPlaces;
    Value& kept = tKeys[place];
    if (const auto* s = kept.as<value::String>(); s && s->view() == key) return kept;
    kept = value::MakeString(key);
    return kept;
  }

  bool push(Value v) {
    values_.push_back(std::move(v));
    return true;
  }

  // The literal's exact value when it fits a signed 64-bit integer.
  static std::optional<int64_t> exactInteger(std::string_view text) {
    bool negative = text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (text.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) n = n * 10 + static_cast<uint64_t>(c - '0');
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (n > limit) return std::nullopt;
    return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  }

  value::ElementVector values_;  // its push stays inline
  std::vector<size_t> starts_;
  static constexpr size_t kKeyPlaces = 31;
  static thread_local std::array<Value, kKeyPlaces> tKeys;
  std::string error_;
};

thread_local std::array<Value, ValueBuilder::kKeyPlaces> ValueBuilder::tKeys;

}  // namespace

std::expected<std::string, EncodeError> Encode(const Value& v) {
  std::string out;
  Encoder encoder(out);
  if (auto done = encoder.run(v); !done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<Value, std::string> Decode(std::string_view text) {
  ValueBuilder builder;
  base::JsonReader reader(text, builder);
  if (reader.read()) return builder.take();
  if (!reader.stopped()) return std::unexpected(reader.error().message);
  // A number out of range: a grammar fault anywhere in the text is reported first.
  if (auto checked = base::CheckJson(text); !checked) {
    return std::unexpected(std::move(checked.error().message));
  }
  return std::unexpected(builder.error());
}

}  // namespace morvith::stdlib::modules::json
