// A strict XML 1.0 pull tokenizer with namespace resolution. It knows only the five predefined
// entities and character references: a document type declaration is handed over as a directive
// and never interpreted, so declared or external entities are never expanded and nothing is
// ever fetched. Input must be UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvith::base {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct XmlName {
  std::string space;  // the namespace after resolution (see XmlTokenizer)
  std::string local;
};

struct XmlAttr {
  XmlName name;
  std::string value;
};

struct XmlToken {
  enum class Kind { kStartElement, kEndElement, kCharData, kComment, kProcInst, kDirective };
  Kind kind = Kind::kCharData;
  XmlName name;                // elements; a processing instruction's target in `local`
  std::vector<XmlAttr> attrs;  // start elements, in document order
  std::string text;  // character data (references resolved), comment, instruction, directive
};

// Reads tokens one at a time. Character data between two pieces of markup is one token, and a
// CDATA section is a token of its own. An empty element <a/> gives a start and an end token.
//
// Namespaces: a prefixed name's space is the URI bound to the prefix in scope (the prefix
// itself when unbound; "xml" gives kXmlNamespace); an unprefixed element takes the default
// namespace in scope; an unprefixed attribute has none. Declarations stay in the attribute
// list: xmlns:p="u" arrives as {space "xmlns", local "p"}, xmlns="u" as {space "", local
// "xmlns"}.
class XmlTokenizer {
 public:
  enum class Status { kToken, kEnd, kError };

  explicit XmlTokenizer(std::string_view input) : in_(input) {}

  // kEnd once the input is used up with no element open; kError with Error() set otherwise.
  Status Next(XmlToken& token);
  // "XML syntax error on line 3: unexpected EOF", and a few faults without a line.
  const std::string& Error() const { return error_; }
  int64_t Line() const { return line_; }

 private:
  struct OpenElement {
    std::string raw;  // the name as written, for matching the end tag
    size_t bindings;  // size of bindings_ before this element's declarations
  };
  struct Binding {
    std::string prefix;
    std::string previous;
    bool hadPrevious;
  };

  Status readToken(XmlToken& token);
  Status readMarkup(XmlToken& token);
  Status readStartElement(XmlToken& token);
  Status readEndElement(XmlToken& token);
  Status readProcInst(XmlToken& token);
  Status readComment(XmlToken& token);
  Status readCData(XmlToken& token);
  Status readDirective(XmlToken& token);
  // Text up to '<' (quote 0) or up to the quote character, references resolved.
  bool readText(char quote, std::string& out);
  bool readReference(std::string& out);
  // Appends c, with line ends folded to LF.
  void appendChar(char c, std::string& out);
  bool readName(std::string& name);
  bool checkText(std::string_view text);
  void skipSpace();
  void skipTo(size_t end);
  // Pops the innermost open element and the namespace bindings it made.
  void closeElement();
  bool getc(char& c);
  void ungetc();
  bool fail(std::string message);
  bool failAtEnd() { return fail("unexpected EOF"); }

  void resolve(XmlName& name, bool element) const;
  static XmlName split(std::string_view raw);

  std::string_view in_;
  size_t pos_ = 0;
  int64_t line_ = 1;
  std::string error_;
  std::vector<OpenElement> open_;
  std::unordered_map<std::string, std::string> namespaces_;
  std::vector<Binding> bindings_;
  bool pendingEnd_ = false;  // an empty element's end token is due
  XmlName pendingName_;
};

// XML 1.0 (fifth edition) names; an NCName has no colon.
bool IsXmlName(std::string_view s);
bool IsXmlNCName(std::string_view s);
// A character allowed in an XML document.
bool IsXmlChar(char32_t r);

}  // namespace morvith::base
