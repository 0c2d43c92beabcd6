// The three tree writers. Each element is opened, then its items (escaped text and child
// elements) are written from an explicit stack, so any depth a reader produced can be written
// back, and a tree that contains itself is reported instead of followed forever. Element and
// attribute names must be XML names, so no name can smuggle markup into the output.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/xml.h"
#include "stdlib/modules/encoding/handlers.h"
#include "stdlib/modules/encoding/xml_tree.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::encoding {
namespace {

using value::Array;
using value::Map;

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Copies taken under the container's lock: the script may change the tree from another task.
Value field(const Map& m, std::string_view key) {
  return value::LookupString(m, key).value_or(Value());
}

std::vector<Value> elementsOf(const Value& v) {
  const auto* a = v.as<Array>();
  return a ? value::SnapshotElements(*a) : std::vector<Value>{};
}

std::string_view stringOr(const Value& v, std::string_view fallback = {}) {
  const auto* s = v.as<value::String>();
  return s ? s->view() : fallback;
}

bool onlySpace(std::string_view s) { return base::TrimSpace(s).empty(); }

struct Frame {
  const Map* node;
  std::string closeName;
  std::vector<Value> items;  // Strings are text, Maps child elements; others are skipped
  size_t next = 0;
  size_t bindingsMark = 0;
  bool hasEndTag = false;  // false: the element is written as <name/>
};

class Writer {
 public:
  explicit Writer(XmlForm form) : form_(form) {}

  std::expected<std::string, std::string> write(const Map& root) {
    if (!open(root)) return std::unexpected(error_);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.items.size()) {
        out_ += "</";
        out_ += f.closeName;
        out_ += '>';
        onPath_.erase(f.node);
        unbindTo(f.bindingsMark);
        stack_.pop_back();
        continue;
      }
      Value item = std::move(f.items[f.next++]);
      if (const auto* text = item.as<value::String>()) {
        AppendHtmlEscaped(out_, text->view());
      } else if (const auto* child = item.as<Map>()) {
        if (!open(*child)) return std::unexpected(error_);
      }
    }
    return std::move(out_);
  }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool checkName(std::string_view name, std::string_view what) {
    if (base::IsXmlName(name)) return true;
    return fail("invalid " + std::string(what) + " name " + base::Quote(name));
  }

  // Writes the start tag of `node`; pushes a frame when the element has content, else closes
  // it with "/>".
  bool open(const Map& node) {
    if (onPath_.contains(&node)) return fail("node tree contains itself");
    Value nameValue = field(node, "name");
    const auto* name = nameValue.as<value::String>();
    if (!name) return fail("node missing name string");
    Frame f{&node, {}, {}, 0, bindings_.size(), false};
    out_ += '<';
    bool ok = form_ == XmlForm::kNamespaced ? openNamespaced(node, name->view(), f)
                                            : openPlain(node, name->view(), f);
    if (!ok) return false;
    if (f.hasEndTag) {
      out_ += '>';
      onPath_.insert(&node);
      stack_.push_back(std::move(f));
    } else {
      out_ += "/>";
      unbindTo(f.bindingsMark);
    }
    return true;
  }

  void writeAttribute(std::string_view qname, std::string_view value) {
    out_ += ' ';
    out_ += qname;
    out_ += "=\"";
    AppendHtmlEscaped(out_, value);
    out_ += '"';
  }

  bool openPlain(const Map& node, std::string_view name, Frame& f) {
    if (!checkName(name, "element")) return false;
    out_ += name;
    f.closeName = name;
    Value attrsValue = field(node, "attrs");
    if (const auto* attrs = attrsValue.as<Map>()) {
      for (const auto& [k, v] : value::SnapshotPairs(*attrs)) {
        const auto* key = k.as<value::String>();
        const auto* val = v.as<value::String>();
        if (!key || !val) continue;
        if (!checkName(key->view(), "attribute")) return false;
        writeAttribute(key->view(), val->view());
      }
    }
    Value children = field(node, "children");
    if (form_ == XmlForm::kMixed) {
      // Strings and maps alike, in order; an array whose items are all skipped still gives a
      // start and an end tag.
      f.items = elementsOf(children);
      f.hasEndTag = !f.items.empty();
      return true;
    }
    Value text = field(node, "text");
    if (!stringOr(text).empty()) f.items.push_back(text);
    for (Value& child : elementsOf(children))
      if (child.as<Map>()) f.items.push_back(std::move(child));
    f.hasEndTag = !f.items.empty();
    return true;
  }

  // ---- Namespaces ------------------------------------------------------------------------------
  // The node's "space" holds a namespace (a URI as the reader resolves it). The start tag names
  // it by the prefix a declaration in scope binds to it, by the default namespace, or by a
  // prefix declared on the spot. A space that no declaration binds but that is itself a valid
  // prefix is written as that prefix.

  void bind(std::string prefix, std::string uri) {
    if (!prefix.empty()) byUri_[uri].push_back(prefix);
    byPrefix_[prefix].push_back(uri);
    bindings_.emplace_back(std::move(prefix), std::move(uri));
  }

  // Drops the bindings made after `mark` entries.
  void unbindTo(size_t mark) {
    while (bindings_.size() > mark) {
      auto& [prefix, uri] = bindings_.back();
      byPrefix_[prefix].pop_back();
      if (!prefix.empty()) byUri_[uri].pop_back();
      bindings_.pop_back();
    }
  }

  // The innermost binding of `prefix` ("" the default namespace), or nullptr.
  const std::string* boundTo(const std::string& prefix) const {
    auto it = byPrefix_.find(prefix);
    return it == byPrefix_.end() || it->second.empty() ? nullptr : &it->second.back();
  }

  // A prefix whose innermost binding is `uri`.
  const std::string* prefixFor(const std::string& uri) const {
    auto it = byUri_.find(uri);
    if (it == byUri_.end()) return nullptr;
    for (auto p = it->second.rbegin(); p != it->second.rend(); ++p) {
      if (const std::string* now = boundTo(*p); now && *now == uri) return &*p;
    }
    return nullptr;
  }

  std::string qualify(std::string_view space, std::string_view local, bool element,
                      std::vector<std::pair<std::string, std::string>>& declarations) {
    if (space.empty()) return std::string(local);
    if (space == base::kXmlNamespace) return "xml:" + std::string(local);
    std::string uri(space);
    if (element) {
      const std::string* def = boundTo("");
      if (def && *def == uri) return std::string(local);
    }
    if (const std::string* prefix = prefixFor(uri)) return *prefix + ":" + std::string(local);
    if (base::IsXmlNCName(space)) return std::string(space) + ":" + std::string(local);
    std::string prefix;
    for (int n = 1;; ++n) {
      prefix = "ns" + std::to_string(n);
      if (!boundTo(prefix)) break;
    }
    bind(prefix, uri);
    declarations.emplace_back("xmlns:" + prefix, uri);
    return prefix + ":" + std::string(local);
  }

  bool openNamespaced(const Map& node, std::string_view name, Frame& f) {
    if (!checkName(name, "element")) return false;
    struct Attr {
      std::string_view name, space, value;
    };
    std::vector<Value> attrValues = elementsOf(field(node, "attrs_ns"));
    std::vector<Value> keep;  // holds the strings the views below point into
    std::vector<Attr> attrs;
    bool ownDefault = false;
    for (const Value& a : attrValues) {
      const auto* m = a.as<Map>();
      if (!m) continue;
      Value n = field(*m, "name"), s = field(*m, "space"), v = field(*m, "value");
      if (!n.as<value::String>() || !v.as<value::String>()) continue;
      attrs.push_back({stringOr(n), stringOr(s), stringOr(v)});
      keep.push_back(std::move(n));
      keep.push_back(std::move(s));
      keep.push_back(std::move(v));
    }
    // Declarations on the element apply to its own name and attributes.
    for (const Attr& a : attrs) {
      if (a.space == "xmlns") bind(std::string(a.name), std::string(a.value));
      if (a.space.empty() && a.name == "xmlns") {
        bind(std::string(), std::string(a.value));
        ownDefault = true;
      }
    }
    std::vector<std::pair<std::string, std::string>> declarations;
    Value spaceValue = field(node, "space");
    std::string_view space = stringOr(spaceValue);
    if (space.empty() && !ownDefault) {
      // An element outside every namespace must not fall into an inherited default one.
      if (const std::string* def = boundTo(""); def && !def->empty()) {
        bind(std::string(), std::string());
        declarations.emplace_back("xmlns", "");
      }
    }
    f.closeName = qualify(space, name, true, declarations);
    out_ += f.closeName;
    for (const Attr& a : attrs) {
      std::string qname;
      if (a.space == "xmlns") {
        qname = "xmlns:" + std::string(a.name);
        if (!base::IsXmlNCName(a.name)) return fail("invalid attribute name " + base::Quote(qname));
      } else {
        if (!checkName(a.name, "attribute")) return false;
        qname =
            a.space.empty() ? std::string(a.name) : qualify(a.space, a.name, false, declarations);
      }
      writeAttribute(qname, a.value);
    }
    for (const auto& [qname, uri] : declarations) writeAttribute(qname, uri);
    Value text = field(node, "text");
    if (!onlySpace(stringOr(text))) f.items.push_back(text);
    std::vector<Value> children = elementsOf(field(node, "children"));
    f.hasEndTag = !f.items.empty() || !children.empty();
    for (Value& child : children)
      if (child.as<Map>()) f.items.push_back(std::move(child));
    return true;
  }

  XmlForm form_;
  std::string out_;
  std::string error_;
  std::vector<Frame> stack_;
  std::unordered_set<const Map*> onPath_;
  // Namespace bindings in scope: a log in binding order (for unbinding), and the innermost
  // URI per prefix ("" the default namespace) and prefixes per URI.
  std::vector<std::pair<std::string, std::string>> bindings_;
  std::unordered_map<std::string, std::vector<std::string>> byPrefix_;
  std::unordered_map<std::string, std::vector<std::string>> byUri_;
};

Value marshal(Args args, std::string_view fn, XmlForm form) {
  if (args.size() != 1 && args.size() != 2) {
    return Fail(std::string(fn) + " requires 1 or 2 args (node[, header bool])");
  }
  const auto* root = args[0].as<Map>();
  if (!root) return Fail(std::string(fn) + " expects a map node");
  auto text = Writer(form).write(*root);
  if (!text) return Fail(std::string(fn) + " failed: " + text.error());
  bool header = args.size() == 2 && args[1].isBoolean() && args[1].asBoolean();
  return Ok(value::MakeString(header ? std::string(kDeclaration) + *text : *text));
}

}  // namespace

std::expected<std::string, std::string> WriteXmlTree(const value::Map& root, XmlForm form) {
  return Writer(form).write(root);
}

Value XMLMarshal(Args args) { return marshal(args, "XMLMarshal", XmlForm::kPlain); }

Value XMLMarshalMixed(Args args) { return marshal(args, "XMLMarshalMixed", XmlForm::kMixed); }

Value XMLMarshalNS(Args args) { return marshal(args, "XMLMarshalNS", XmlForm::kNamespaced); }

}  // namespace morvith::stdlib::modules::encoding
