// YAML: libyaml's events build a small node tree of the first document (aliases point at their
// anchored node), which is then turned into values. Plain scalars are typed the YAML 1.2 core
// way: null, booleans, integers (decimal, 0x, 0o, 0b, a leading 0 for octal, '_' ignored),
// floats and the .inf/.nan words; everything else, quoted scalars and dates included, is text.
#include <yaml.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <vector>

#include "base/strconv.h"
#include "stdlib/modules/config/helpers.h"

namespace morvith::stdlib::modules::config {
namespace {

// Documents nest no deeper than this, and aliases may not multiply a document's size without
// bound (a few bytes of nested aliases could otherwise ask for billions of values).
constexpr size_t kMaxDepth = 1000;
constexpr size_t kAliasExpansion = 10;
constexpr size_t kAliasFloor = 100000;

struct Node {
  enum class Kind { kScalar, kSequence, kMapping } kind;
  std::string text;    // scalars
  bool typed = false;  // a plain scalar without a string tag: its text is typed
  std::vector<std::shared_ptr<Node>> items;  // a mapping holds key, value, key, value, ...
};
using NodePtr = std::shared_ptr<Node>;

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

std::string_view str(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// Reads the first document into a tree; null for a stream without documents.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view bytes) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
  }
  ~TreeBuilder() { yaml_parser_delete(&parser_); }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  std::expected<NodePtr, std::string> Build() {
    NodePtr root;
    std::vector<std::pair<NodePtr, std::string>> open;  // collections and their anchors
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return std::unexpected(parserError());
      std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> owned(&event, yaml_event_delete);
      NodePtr node;
      std::string anchor;
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:
          return root;
        case YAML_SCALAR_EVENT: {
          const auto& s = event.data.scalar;
          node = std::make_shared<Node>(Node{Node::Kind::kScalar, {}, false, {}});
          node->text.assign(reinterpret_cast<const char*>(s.value), s.length);
          std::string_view tag = str(s.tag);
          node->typed =
              tag.empty() ? s.style == YAML_PLAIN_SCALAR_STYLE : tag != kStrTag && tag != "!";
          if (tag == kMergeTag) node->text = "<<";
          anchor = std::string(str(s.anchor));
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (open.size() >= kMaxDepth) {
            return std::unexpected("yaml: exceeded max depth of " + std::to_string(kMaxDepth));
          }
          bool seq = event.type == YAML_SEQUENCE_START_EVENT;
          auto collection = std::make_shared<Node>(
              Node{seq ? Node::Kind::kSequence : Node::Kind::kMapping, {}, false, {}});
          const yaml_char_t* a =
              seq ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
          open.emplace_back(std::move(collection), std::string(str(a)));
          continue;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          node = std::move(open.back().first);
          anchor = std::move(open.back().second);
          open.pop_back();
          break;
        case YAML_ALIAS_EVENT: {
          std::string name(str(event.data.alias.anchor));
          auto it = anchors_.find(name);
          if (it == anchors_.end()) {
            return std::unexpected("yaml: unknown anchor '" + name + "' referenced");
          }
          node = it->second;
          ++aliases_;
          break;
        }
        default:  // stream and document starts
          continue;
      }
      // A node is complete: its anchor becomes known only now, so no node can hold itself.
      if (!anchor.empty()) anchors_[anchor] = node;
      if (open.empty()) {
        root = std::move(node);
      } else {
        open.back().first->items.push_back(std::move(node));
      }
    }
  }

  size_t aliases() const { return aliases_; }

 private:
  std::string parserError() const {
    std::string problem =
        parser_.problem ? parser_.problem : "unknown problem parsing YAML content";
    return "yaml: line " + std::to_string(parser_.problem_mark.line + 1) + ": " + problem;
  }

  yaml_parser_t parser_;
  std::map<std::string, NodePtr> anchors_;
  size_t aliases_ = 0;
};

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool yamlFloatShape(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  bool intDigits = i > intStart;
  if (i < s.size() && s[i] == '.') {
    size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (!intDigits && i == frac) return false;
  } else if (!intDigits) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits(s.substr(i))) return false;
    return true;
  }
  return i == s.size();
}

// The value of a plain scalar.
Value typedScalar(const std::string& in) {
  if (in.empty() || in == "~" || in == "null" || in == "Null" || in == "NULL") {
    return value::NullValue;
  }
  if (in == "true" || in == "True" || in == "TRUE") return Value::Boolean(true);
  if (in == "false" || in == "False" || in == "FALSE") return Value::Boolean(false);
  if (in == ".nan" || in == ".NaN" || in == ".NAN") return Value::Float(std::nan(""));
  for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
    if (in == inf || in == "+" + std::string(inf)) return Value::Float(HUGE_VAL);
    if (in == "-" + std::string(inf)) return Value::Float(-HUGE_VAL);
  }
  char c = in[0];
  if (c == '.') {
    if (auto f = base::ParseFloat(in)) return Value::Float(*f);
  } else if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
    std::string plain;
    for (char ch : in)
      if (ch != '_') plain += ch;
    if (auto i = base::ParseInt(plain, 0, 64)) return Value::Integer(*i);
    // Beyond the Integer range: the number's text.
    if (auto u = base::ParseUint(plain, 0, 64)) return value::MakeString(base::FormatUint(*u));
    if (yamlFloatShape(plain)) {
      if (auto f = base::ParseFloat(plain)) return Value::Float(*f);
    }
  }
  return value::MakeString(in);
}

class Converter {
 public:
  explicit Converter(size_t budget) : budget_(budget) {}

  std::expected<Value, std::string> Convert(const Node& n, size_t depth = 0) {
    if (++produced_ > budget_) return std::unexpected("yaml: document contains excessive aliasing");
    // Aliases can stack nodes deeper than the document itself nests.
    if (depth > kMaxDepth) {
      return std::unexpected("yaml: exceeded max depth of " + std::to_string(kMaxDepth));
    }
    switch (n.kind) {
      case Node::Kind::kScalar:
        return n.typed ? typedScalar(n.text) : value::MakeString(n.text);
      case Node::Kind::kSequence: {
        std::vector<Value> items;
        for (const NodePtr& item : n.items) {
          auto v = Convert(*item, depth + 1);
          if (!v) return v;
          items.push_back(std::move(*v));
        }
        return value::MakeArray(std::move(items));
      }
      case Node::Kind::kMapping: {
        auto map = NewMap();
        std::vector<const Node*> merges;
        for (size_t i = 0; i + 1 < n.items.size(); i += 2) {
          const Node& key = *n.items[i];
          if (key.kind == Node::Kind::kScalar && key.typed && key.text == "<<") {
            merges.push_back(n.items[i + 1].get());
            continue;
          }
          auto v = Convert(*n.items[i + 1], depth + 1);
          if (!v) return v;
          auto k = Convert(key, depth + 1);
          if (!k) return k;
          map->SetString(keyText(*k), std::move(*v));
        }
        // Merged mappings fill in keys the mapping does not set itself; of several, the
        // earlier one wins.
        for (const Node* m : merges) {
          std::vector<const Node*> sources;
          if (m->kind == Node::Kind::kSequence) {
            for (const NodePtr& s : m->items) sources.push_back(s.get());
          } else {
            sources.push_back(m);
          }
          for (const Node* s : sources) {
            if (s->kind != Node::Kind::kMapping) {
              return std::unexpected(
                  std::string("yaml: map merge requires map or sequence of maps as the value"));
            }
            auto merged = Convert(*s, depth);
            if (!merged) return merged;
            merged->as<value::Map>()->forEach([&](const Value& key, const Value& v) {
              if (!map->Find(key)) map->Store(key, v);
            });
          }
        }
        return Value(std::move(map));
      }
    }
    return value::NullValue;
  }

 private:
  // The text form of a key value: "1", "true", "1.5", "<nil>".
  static std::string keyText(const Value& k) {
    if (const auto* s = k.as<value::String>()) return std::string(s->view());
    if (k.isNull()) return "<nil>";
    if (k.isFloat()) return base::FormatFloat(k.asFloat(), 'g', -1);
    return k.Inspect();
  }

  size_t budget_;
  size_t produced_ = 0;
};

}  // namespace

Value ParseYAMLBytes(std::string_view bytes) {
  TreeBuilder builder(bytes);
  auto root = builder.Build();
  if (!root) return ConfigFail("config.ParseYAML: " + root.error());
  if (!*root) return Ok(value::NullValue);
  // Without aliases every node converts once; with them, the expansion is bounded.
  size_t budget = builder.aliases() ? bytes.size() * kAliasExpansion + kAliasFloor : SIZE_MAX;
  Converter converter(budget);
  auto v = converter.Convert(**root);
  if (!v) return ConfigFail("config.ParseYAML: " + v.error());
  return Ok(std::move(*v));
}

}  // namespace morvith::stdlib::modules::config
