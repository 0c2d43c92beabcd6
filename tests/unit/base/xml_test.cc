/*
 * Tests the XML tokenizer by turning its whole token stream into text and comparing that with the
 * expected listing, and tests the name checks directly. The tokens helper calls Next until it
 * reports the end or an error, so an expected string fixes the order of tokens, their resolved
 * names and the point where reading stops. Tokens seen before a fault remain in the listing, which
 * lets a test show how far the tokenizer got.
 */
#include "base/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace morvith::base {
namespace {

// Writes a name as {space}local, or as the bare local part when it has no namespace, so a resolved
// prefix is visible in the listing.
std::string qualified(const XmlName& n) {
  return n.space.empty() ? n.local : "{" + n.space + "}" + n.local;
}

// One line per token; the last line is "end" or "error: <fault>".
std::string tokens(std::string_view text) {
  XmlTokenizer t(text);
  XmlToken tok;
  std::string out;
  for (;;) {
    // The same token object is handed in each time and is read only after kToken; that case's
    // break leaves the switch, not the loop.
    switch (t.Next(tok)) {
      case XmlTokenizer::Status::kEnd:
        return out + "end";
      case XmlTokenizer::Status::kError:
        return out + "error: " + t.Error();
      case XmlTokenizer::Status::kToken:
        break;
    }
    switch (tok.kind) {
      case XmlToken::Kind::kStartElement:
        out += "start " + qualified(tok.name);
        for (const XmlAttr& a : tok.attrs) out += " " + qualified(a.name) + "=" + a.value;
        break;
      case XmlToken::Kind::kEndElement:
        out += "end " + qualified(tok.name);
        break;
      case XmlToken::Kind::kCharData:
        out += "text " + tok.text;
        break;
      case XmlToken::Kind::kComment:
        // No space is added after "comment", because the text keeps its own: <!-- c --> gives
        // "comment c " with a blank at the end.
        out += "comment" + tok.text;
        break;
      case XmlToken::Kind::kProcInst:
        out += "pi " + tok.name.local;
        break;
      case XmlToken::Kind::kDirective:
        out += "directive";
        break;
    }
    out += "\n";
  }
}

TEST(XmlTokenizer, TokensAndNamespaces) {
  // The default namespace applies to the element r but not to the unprefixed attribute k.
  // Declarations are reported as attributes too, and the xml prefix is bound without one. A
  // self-closing tag gives both a start and an end token. CDATA comes as a token of its own with
  // &amp; left as it is, while references in ordinary text and attribute values are decoded.
  EXPECT_EQ(tokens("<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- c -->"
                   "<r xmlns=\"urn:d\" xmlns:p='urn:p'>"
                   "<p:a p:k=\"1\" k=\"&lt;2&#x41;\" xml:lang=\"en\"/>"
                   "t&amp;<![CDATA[<x>&amp;]]>u<q:b/></r>trailing"),
            "pi xml\n"
            "comment c \n"
            "start {urn:d}r xmlns=urn:d {xmlns}p=urn:p\n"
            "start {urn:p}a {urn:p}k=1 k=<2A {http://www.w3.org/XML/1998/namespace}lang=en\n"
            "end {urn:p}a\n"
            "text t&\n"
            "text <x>&amp;\n"
            "text u\n"
            "start {q}b\n"  // an unbound prefix stands for itself
            "end {q}b\n"
            "end {urn:d}r\n"
            "text trailing\n"
            "end");
  // Bindings end with their element; a name with two colons has no prefix.
  EXPECT_EQ(tokens("<a><b xmlns:p='u'/><p:c/><x:y:z/></a>"),
            "start a\nstart b {xmlns}p=u\nend b\nstart {p}c\nend {p}c\nstart x:y:z\nend x:y:z\n"
            "end a\nend");
}

TEST(XmlTokenizer, LineEndsAreNormalised) {
  // Both \r\n and a lone \r become \n, in attribute values as well as in text, which is why the
  // start token here spans two lines.
  EXPECT_EQ(tokens("<a v='1\r\n2'>x\r\ny\rz</a>"), "start a v=1\n2\ntext x\ny\nz\nend a\nend");
}

TEST(XmlTokenizer, FaultsNameTheirLine) {
  struct Row {
    std::string_view in, fault;
  };
  const Row rows[] = {
      {"<a>\n<b>\n</a>", "XML syntax error on line 3: element <b> closed by </a>"},
      {"<a><b></b>", "XML syntax error on line 1: unexpected EOF"},
      {"<a>\n\n&nbsp;</a>", "XML syntax error on line 3: invalid character entity &nbsp;"},
      {"<a>&amp</a>", "XML syntax error on line 1: invalid character entity &amp (no semicolon)"},
      {"<a>&#0;</a>", "XML syntax error on line 1: invalid character entity &#0;"},
      {"<a x=1/>", "XML syntax error on line 1: unquoted or missing attribute value in element"},
      {"<a x/>", "XML syntax error on line 1: attribute name without = in element"},
      {"<a x='<'/>", "XML syntax error on line 1: unescaped < inside quoted string"},
      {"<a>\xff</a>", "XML syntax error on line 1: invalid UTF-8"},
      {"<a>\x01</a>", "XML syntax error on line 1: illegal character code U+0001"},
      {"<a>]]></a>", "XML syntax error on line 1: unescaped ]]> not in CDATA section"},
      {"</a>", "XML syntax error on line 1: unexpected end element </a>"},
      {"<1a/>", "XML syntax error on line 1: invalid XML name: 1a"},
      {"<!-- a -- b -->",
       "XML syntax error on line 1: invalid sequence \"--\" not allowed in comments"},
      {"<?xml version=\"1.1\"?><a/>",
       "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>",
       "xml: encoding \"ISO-8859-1\" declared; only UTF-8 is supported"},
  };
  for (const Row& r : rows) {
    std::string got = tokens(r.in);
    // Takes the text after the last newline. When the very first token is faulty there is none:
    // rfind gives npos, adding 1 wraps to 0, and the whole string is compared.
    EXPECT_EQ(got.substr(got.rfind('\n') + 1), "error: " + std::string(r.fault)) << r.in;
  }
}

TEST(XmlTokenizer, DeclaredEntitiesAreNeverExpanded) {
  // Neither internal nor external declarations take effect: the document type declaration is
  // skipped over whole, and a reference to what it declares is a fault.
  std::string laughs =
      "<!DOCTYPE l [<!ENTITY a \"ha\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!-- > --><!ENTITY d '>'>]>\n<l>&c;</l>";
  EXPECT_EQ(tokens(laughs),
            "directive\ntext \n\nstart l\n"
            "error: XML syntax error on line 2: invalid character entity &c;");
  EXPECT_EQ(tokens("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>"),
            "directive\nstart a\nerror: XML syntax error on line 1: invalid character entity &x;");
}

TEST(XmlNames, Validity) {
  // Digits, "-" and the middle dot may follow the first character but, as "1a" and "-a" show for
  // two of them, not every one may lead. A colon is allowed anywhere here, even in front; only
  // IsXmlNCName refuses it.
  for (std::string_view ok : {"a", "_x", "p:q", "a-b.c1", "\u00e9t\u00e9", "x\u00b7y", ":a"}) {
    EXPECT_TRUE(IsXmlName(ok)) << ok;
  }
  for (std::string_view bad : {"", "1a", "-a", "a b", "a>", "a\"", "a=b", "a/", "\xff"}) {
    EXPECT_FALSE(IsXmlName(bad)) << bad;
  }
  EXPECT_TRUE(IsXmlNCName("a-b"));
  EXPECT_FALSE(IsXmlNCName("p:q"));
}

}  // namespace
}  // namespace morvith::base
