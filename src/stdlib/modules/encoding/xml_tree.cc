// XML text escaping and the three tree readers (plain, mixed and namespaced). The readers keep
// their open elements on an explicit stack, so nesting depth is bounded only by memory.
#include "stdlib/modules/encoding/xml_tree.h"

#include <string>
#include <vector>

#include "base/unicode.h"
#include "base/xml.h"
#include "stdlib/modules/encoding/handlers.h"

namespace morvith::stdlib::modules::encoding {
namespace {

using value::Array;
using value::Map;
using value::Ref;

struct Open {
  Ref<Map> node;
  Ref<Array> children;
  std::string text;  // plain and namespaced forms: the element's own character data so far
};

// The keys every node shares, made once: trees can hold very many nodes.
struct Keys {
  Value name = value::MakeString("name"), space = value::MakeString("space"),
        attrs = value::MakeString("attrs"), attrsNs = value::MakeString("attrs_ns"),
        children = value::MakeString("children"), text = value::MakeString("text"),
        value = value::MakeString("value");
};
const Keys& keys() {
  static const Keys* k = new Keys();  // never destroyed: task threads may still use them
  return *k;
}

// A map built directly, with room for its keys.
Ref<Map> newMap(int64_t room) {
  auto m = value::MakeRef<Map>();
  m->Reserve(room);
  return m;
}

Ref<Map> startNode(const base::XmlToken& token, XmlForm form, Open& open) {
  const Keys& k = keys();
  Ref<Map> node = newMap(5);
  node->Store(k.name, value::MakeString(token.name.local));
  if (form == XmlForm::kNamespaced) {
    node->Store(k.space, value::MakeString(token.name.space));
    auto attrs = Array::NewArrayWithCapacity(static_cast<int64_t>(token.attrs.size()));
    for (const base::XmlAttr& a : token.attrs) {
      Ref<Map> attr = newMap(3);
      attr->Store(k.name, value::MakeString(a.name.local));
      attr->Store(k.space, value::MakeString(a.name.space));
      attr->Store(k.value, value::MakeString(a.value));
      attrs->Elements().push_back(Value(std::move(attr)));
    }
    node->Store(k.attrsNs, Value(std::move(attrs)));
  } else {
    // A later attribute with the same local name replaces an earlier one.
    Ref<Map> attrs = newMap(static_cast<int64_t>(token.attrs.size()));
    for (const base::XmlAttr& a : token.attrs) {
      attrs->SetString(a.name.local, value::MakeString(a.value));
    }
    node->Store(k.attrs, Value(std::move(attrs)));
  }
  open.children = value::MakeRef<Array>();
  node->Store(k.children, Value(open.children));
  if (form != XmlForm::kMixed) node->Store(k.text, value::MakeString(""));
  open.node = node;
  return node;
}

}  // namespace

std::expected<Value, std::string> ReadXmlTree(std::string_view text, XmlForm form) {
  base::XmlTokenizer tokenizer(text);
  base::XmlToken token;
  std::vector<Open> stack;
  for (;;) {
    switch (tokenizer.Next(token)) {
      case base::XmlTokenizer::Status::kError:
        return std::unexpected(tokenizer.Error());
      case base::XmlTokenizer::Status::kEnd:
        return Value(Map::NewMap());  // no element at all
      case base::XmlTokenizer::Status::kToken:
        break;
    }
    switch (token.kind) {
      case base::XmlToken::Kind::kStartElement:
        stack.emplace_back();
        startNode(token, form, stack.back());
        break;
      case base::XmlToken::Kind::kCharData:
        if (stack.empty()) break;  // before the root
        if (form != XmlForm::kMixed) {
          stack.back().text += token.text;
        } else if (!base::TrimSpace(token.text).empty()) {
          stack.back().children->Elements().push_back(value::MakeString(token.text));
        }
        break;
      case base::XmlToken::Kind::kEndElement: {
        Open& top = stack.back();
        if (form != XmlForm::kMixed) {
          top.node->Store(keys().text, value::MakeString(base::TrimSpace(top.text)));
        }
        // Whatever follows the root's end tag is never read.
        if (stack.size() == 1) return Value(std::move(top.node));
        Value done(std::move(top.node));
        stack.pop_back();
        stack.back().children->Elements().push_back(std::move(done));
        break;
      }
      default:
        break;  // comments, processing instructions and directives
    }
  }
}

Value XMLEscape(Args args) {
  auto in = OneString(args, "XMLEscape requires 1 argument", kMustBeString);
  if (!in) return in.error();
  std::string out;
  out.reserve(in->size());
  AppendEscaped(out, *in, "&apos;", "&quot;");
  return Ok(value::MakeString(out));
}

Value XMLUnescape(Args args) {
  auto in = OneString(args, "XMLUnescape requires 1 argument", kMustBeString);
  if (!in) return in.error();
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  return Ok(value::MakeString(ReplaceReferences(*in, [](std::string_view s, std::string& out) {
    for (const auto& [entity, ch] : kEntities) {
      if (s.starts_with(entity)) {
        out += ch;
        return entity.size();
      }
    }
    out += '&';
    return size_t{1};
  })));
}

namespace {

Value unmarshal(Args args, std::string_view fn, XmlForm form) {
  auto in = OneString(args, std::string(fn) + " requires 1 argument (xml string)", kMustBeString);
  if (!in) return in.error();
  auto tree = ReadXmlTree(*in, form);
  if (!tree) return Fail(std::string(fn) + " failed: " + tree.error());
  return Ok(std::move(*tree));
}

}  // namespace

Value XMLUnmarshal(Args args) { return unmarshal(args, "XMLUnmarshal", XmlForm::kPlain); }

Value XMLUnmarshalMixed(Args args) { return unmarshal(args, "XMLUnmarshalMixed", XmlForm::kMixed); }

Value XMLUnmarshalNS(Args args) { return unmarshal(args, "XMLUnmarshalNS", XmlForm::kNamespaced); }

}  // namespace morvith::stdlib::modules::encoding
