// XML configuration: the document becomes a Map holding the root element under its name. An
// element with neither attributes nor child elements is its text, typed like a CSV cell; any
// other element is a Map of its attributes, then its child elements (a name that repeats gives
// an Array in document order), then its non-blank text under "#text". The reader knows the five
// predefined entities and character references only: a document type declaration is skipped,
// never applied, so no entity of it is ever expanded.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "stdlib/modules/config/helpers.h"

namespace morvith::stdlib::modules::config {
namespace {

// Turns XML text into nested Values in one forward pass. Read keeps a stack of Frames, one for
// each open element, and collects attributes, text and finished children in them. When an element
// ends, close converts its Frame with elementValue and files the result with the parent, or
// returns the document's map if no parent is left. The helpers share the position and the line
// count, which advance moves together so that error texts name the right line.
struct Frame {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::pair<std::string, std::vector<Value>>> children;  // first-seen name order
  std::string text;
};

// Every byte from 0x80 up is accepted, so UTF-8 names pass without their characters being checked.
// The parameter must be unsigned: as a signed char such a byte would be negative and fail the
// test. A colon counts as a name character, so "a:b" stays one key.
bool nameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool nameChar(unsigned char c) {
  return nameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Consumes the frame: the child values are moved out, but the name stays intact for close. For
// example, <port>80</port> becomes the Integer 80, while <a x="1">hi</a> becomes a map with x = 1
// and #text = "hi".
Value elementValue(Frame& f) {
  if (f.attributes.empty() && f.children.empty()) return InferValueType(trim(f.text));
  auto map = NewMap();
  for (auto& [name, v] : f.attributes) map->SetString(name, InferValueType(v));
  for (auto& [name, values] : f.children) {
    // The type depends on the count: one <h> gives its bare value, two give an Array of both.
    map->SetString(name,
                   values.size() == 1 ? std::move(values[0]) : value::MakeArray(std::move(values)));
  }
  // Text from around child elements has been joined by now, so "a<b/>c" gives "ac"; only the outer
  // ends are trimmed.
  if (std::string_view t = trim(f.text); !t.empty()) map->SetString("#text", InferValueType(t));
  return Value(std::move(map));
}

// Holds a view of the input, which must stay alive while the reader is used. One object serves one
// Read, since position and line are not reset.
class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : s_(s) {}

  // Each pass handles one text run or one piece of markup. Success comes only from close on the
  // root element, so reading stops there and later input is not looked at.
  std::expected<Value, std::string> Read() {
    std::vector<Frame> open;
    for (;;) {
      if (pos_ >= s_.size()) {
        // Input that ends with no element open never had a root; this message carries no line
        // number, unlike the one for an element left open.
        if (open.empty()) return std::unexpected(std::string("EOF"));
        return syntax("unexpected EOF");
      }
      if (s_[pos_] != '<') {
        size_t lt = s_.find('<', pos_);
        if (lt == std::string_view::npos) lt = s_.size();
        std::string_view raw = s_.substr(pos_, lt - pos_);
        advance(lt);
        // Text before the root is skipped without decoding, so a byte order mark or blank lines
        // there do no harm.
        if (!open.empty()) {
          auto text = decode(raw);
          if (!text) return std::unexpected(text.error());
          open.back().text += *text;
        }
        continue;
      }
      // Comments and CDATA must be tested before the general "<!", which is a prefix of both.
      if (startsWith("<!--")) {
        if (!skipPast("-->")) return syntax("unexpected EOF");
      } else if (startsWith("<![CDATA[")) {
        size_t start = pos_ + 9;
        if (!skipPast("]]>")) return syntax("unexpected EOF in CDATA section");
        // CDATA is appended undecoded, so "&" stays literal. The opener is 9 characters long and
        // pos_ is now past the 3 of "]]>": for "<![CDATA[ab]]>" at position 0, start is 9 and pos_
        // is 14, leaving 14 - 3 - 9 = 2 characters, "ab".
        if (!open.empty()) open.back().text.append(s_.substr(start, pos_ - 3 - start));
      } else if (startsWith("<?")) {
        if (!skipPast("?>")) return syntax("unexpected EOF");
      } else if (startsWith("<!")) {
        if (!skipDeclaration()) return syntax("unexpected EOF");
      } else if (startsWith("</")) {
        advance(pos_ + 2);
        std::string name = readName();
        if (name.empty()) return syntax("expected element name after </");
        skipSpace();
        if (pos_ >= s_.size()) return syntax("unexpected EOF");
        if (s_[pos_] != '>') return syntax("invalid characters between </" + name + " and >");
        advance(pos_ + 1);
        if (open.empty()) return syntax("unexpected end element </" + name + ">");
        // Only the innermost open element may be closed, which keeps the stack equal to the
        // current nesting.
        if (open.back().name != name) {
          return syntax("element <" + open.back().name + "> closed by </" + name + ">");
        }
        // The frame is taken off the stack before close runs, because close treats open.back() as
        // the parent.
        Frame done = std::move(open.back());
        open.pop_back();
        if (auto finished = close(open, done)) return std::move(*finished);
      } else {
        advance(pos_ + 1);
        Frame f;
        f.name = readName();
        if (f.name.empty()) return syntax("expected element name after <");
        bool empty = false;
        for (;;) {
          skipSpace();
          if (pos_ >= s_.size()) return syntax("unexpected EOF");
          if (s_[pos_] == '>') {
            advance(pos_ + 1);
            break;
          }
          if (startsWith("/>")) {
            advance(pos_ + 2);
            empty = true;
            break;
          }
          std::string attr = readName();
          if (attr.empty()) return syntax("expected attribute name in element");
          skipSpace();
          if (pos_ >= s_.size() || s_[pos_] != '=') {
            return syntax("attribute name without = in element");
          }
          advance(pos_ + 1);
          skipSpace();
          if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
            return syntax("unquoted or missing attribute value in element");
          }
          char quote = s_[pos_];
          // The value ends at the same kind of quote that opened it, so the other kind may appear
          // inside.
          size_t end = s_.find(quote, pos_ + 1);
          if (end == std::string_view::npos) return syntax("unexpected EOF");
          std::string_view raw = s_.substr(pos_ + 1, end - pos_ - 1);
          if (raw.find('<') != std::string_view::npos) {
            return syntax("unescaped < inside quoted string");
          }
          // Moving on before decoding means a bad reference is reported with the line where the
          // value ends.
          advance(end + 1);
          auto v = decode(raw);
          if (!v) return std::unexpected(v.error());
          f.attributes.emplace_back(std::move(attr), std::move(*v));
        }
        if (empty) {
          // A self-closed element was never pushed, so here too open.back() is its parent; a lone
          // <a/> completes the document.
          if (auto finished = close(open, f)) return std::move(*finished);
        } else {
          open.push_back(std::move(f));
        }
      }
    }
  }

 private:
  // Files a finished element with its parent; the document's value once the root is done.
  std::optional<Value> close(std::vector<Frame>& open, Frame& done) {
    Value v = elementValue(done);
    if (open.empty()) {
      auto root = NewMap();
      root->SetString(done.name, std::move(v));
      return Value(std::move(root));
    }
    // A linear search keeps names in first-seen order: children a, b, a give a with two values,
    // then b with one.
    auto& siblings = open.back().children;
    for (auto& [name, values] : siblings) {
      if (name == done.name) {
        values.push_back(std::move(v));
        return std::nullopt;
      }
    }
    siblings.emplace_back(std::move(done.name), std::vector<Value>{std::move(v)});
    return std::nullopt;
  }

  // Entity and character references resolved.
  std::expected<std::string, std::string> decode(std::string_view raw) {
    // Copies plain stretches and replaces each reference in a single pass. Output is not scanned
    // again, so "&amp;lt;" becomes the text "&lt;" and not "<".
    std::string out;
    size_t i = 0;
    while (i < raw.size()) {
      size_t amp = raw.find('&', i);
      if (amp == std::string_view::npos) {
        out.append(raw.substr(i));
        break;
      }
      out.append(raw.substr(i, amp - i));
      size_t semi = raw.find(';', amp);
      std::string_view name = semi == std::string_view::npos ? raw.substr(amp + 1)
                                                             : raw.substr(amp + 1, semi - amp - 1);
      std::string bad = "invalid character entity &" + std::string(name) +
                        (semi == std::string_view::npos ? "" : ";");
      if (semi == std::string_view::npos) return syntax(bad);
      if (name == "lt") {
        out += '<';
      } else if (name == "gt") {
        out += '>';
      } else if (name == "amp") {
        out += '&';
      } else if (name == "apos") {
        out += '\'';
      } else if (name == "quot") {
        out += '"';
      } else if (name.size() > 1 && name[0] == '#') {
        // Only a lower-case x marks hexadecimal; in "&#X41;" the X is taken as a digit and
        // refused.
        bool hex = name[1] == 'x';
        std::string_view digits = name.substr(hex ? 2 : 1);
        uint32_t cp = 0;
        // Eight digits at most keep cp from overflowing: the largest hexadecimal value,
        // 0xFFFFFFFF, still fits in 32 bits.
        if (digits.empty() || digits.size() > 8) return syntax(bad);
        for (char c : digits) {
          int d = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
          if (d < 0) return syntax(bad);
          // For "&#x41;" cp goes 0, 4, then 4 * 16 + 1 = 65, which is "A".
          cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        // Zero, values beyond the Unicode range and surrogate halves are refused, as they must not
        // reach the UTF-8 output.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return syntax(bad);
        base::AppendRune(out, static_cast<char32_t>(cp));
      } else {
        return syntax(bad);
      }
      i = semi + 1;
    }
    return out;
  }

  std::unexpected<std::string> syntax(const std::string& message) const {
    return std::unexpected("XML syntax error on line " + std::to_string(line_) + ": " + message);
  }

  // substr shortens near the end of input, so a partial match compares unequal; pos_ must not
  // exceed the input size, or substr throws.
  bool startsWith(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }

  // Moves to `to`, counting line breaks for the error texts.
  void advance(size_t to) {
    // Setting pos_ elsewhere would lose the line breaks in between.
    for (size_t i = pos_; i < to && i < s_.size(); ++i) line_ += s_[i] == '\n';
    pos_ = to;
  }

  bool skipPast(std::string_view end) {
    size_t at = s_.find(end, pos_);
    if (at == std::string_view::npos) {
      // Going to the end makes the caller's error name the last line.
      advance(s_.size());
      return false;
    }
    advance(at + end.size());
    return true;
  }

  // <!DOCTYPE ...> and other declarations, with a bracketed internal subset and quoted texts.
  bool skipDeclaration() {
    int depth = 0;
    char quote = 0;
    for (size_t i = pos_ + 2; i < s_.size(); ++i) {
      char c = s_[i];
      // An open quote is handled first, so brackets and ">" inside it are plain text.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        // Inside brackets ">" does not end the declaration: <!DOCTYPE a [<!ENTITY b "c">]> ends at
        // its final ">".
        advance(i + 1);
        return true;
      }
    }
    advance(s_.size());
    return false;
  }

  void skipSpace() {
    size_t i = pos_;
    while (i < s_.size() && space(s_[i])) ++i;
    advance(i);
  }

  // An empty result means no name starts here and the position has not moved; each caller then
  // reports its own error.
  std::string readName() {
    size_t i = pos_;
    if (i >= s_.size() || !nameStart(static_cast<unsigned char>(s_[i]))) return {};
    while (i < s_.size() && nameChar(static_cast<unsigned char>(s_[i]))) ++i;
    std::string name(s_.substr(pos_, i - pos_));
    advance(i);
    return name;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

Value ParseXMLBytes(std::string_view bytes) {
  auto v = XmlReader(bytes).Read();
  // Read's messages get the builtin's name here, as in "config.ParseXML: EOF" for input without
  // any element.
  if (!v) return ConfigFail("config.ParseXML: " + v.error());
  return Ok(std::move(*v));
}

}  // namespace morvith::stdlib::modules::config
