// The XML tokenizer reads the input byte by byte with one byte of push-back, counting lines for
// its messages. Faults are sticky: after the first one every call reports it again.
#include "base/xml.h"

#include <cstdio>

#include "base/strconv.h"
#include "base/utf8.h"

namespace morvith::base {
namespace {

// Splits an XML byte string into tokens, one per Next call. Next reports an earlier fault or
// delivers a postponed end tag first, then readToken and readMarkup look at the leading bytes and
// pass control to one reader for each kind of markup. The readers take input through getc and
// ungetc, which keep position and line count in step. Start tags push an entry on open_ and record
// their namespace bindings; closeElement undoes both, so names must be resolved before it runs.
// Every failure leaves a message in error_, which stops later calls.
bool isNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '.' || c == '-';
}

// The gaps in the ranges are deliberate exclusions: U+00D7, U+00F7 and U+037E, for example, may
// not start a name.
bool isNameStart(char32_t r) {
  return r == ':' || r == '_' || (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') ||
         (r >= 0xC0 && r <= 0xD6) || (r >= 0xD8 && r <= 0xF6) || (r >= 0xF8 && r <= 0x2FF) ||
         (r >= 0x370 && r <= 0x37D) || (r >= 0x37F && r <= 0x1FFF) ||
         (r >= 0x200C && r <= 0x200D) || (r >= 0x2070 && r <= 0x218F) ||
         (r >= 0x2C00 && r <= 0x2FEF) || (r >= 0x3001 && r <= 0xD7FF) ||
         (r >= 0xF900 && r <= 0xFDCF) || (r >= 0xFDF0 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0xEFFFF);
}

// Adds what may follow the first character: digits, '-', '.', U+00B7 and two further ranges. So
// "a-1" is a name and "-a1" is not.
bool isNameChar(char32_t r) {
  return isNameStart(r) || r == '-' || r == '.' || (r >= '0' && r <= '9') || r == 0xB7 ||
         (r >= 0x300 && r <= 0x36F) || (r >= 0x203F && r <= 0x2040);
}

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of `param="..."` (or single quotes) inside an XML declaration, or "".
std::string pseudoAttribute(std::string_view content, std::string_view param) {
  size_t at = 0;
  for (;;) {
    at = content.find(param, at);
    if (at == std::string_view::npos) return {};
    size_t i = at + param.size();
    // The next search resumes after this match, so a hit without '=' is passed over and the loop
    // still advances.
    at = i;
    while (i < content.size() && isSpaceByte(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && isSpaceByte(content[i])) ++i;
    if (i >= content.size() || (content[i] != '"' && content[i] != '\'')) return {};
    // The value runs to the next quote of the same kind, so the other kind may appear inside it.
    char quote = content[i++];
    size_t end = content.find(quote, i);
    if (end == std::string_view::npos) return {};
    return std::string(content.substr(i, end - i));
  }
}

// Folds only A to Z, so the result does not depend on a locale: "UTF-8" equals "utf-8". Other
// bytes must match exactly.
bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Leaves out the control characters below 0x20 other than tab, LF and CR, the surrogates, and
// U+FFFE and U+FFFF.
bool IsXmlChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

bool IsXmlName(std::string_view s) {
  if (s.empty()) return false;
  bool first = true;
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    // A U+FFFD really present in the input decodes with size 3; only size 1 marks an invalid byte.
    // Without this test a bad byte would pass as a name character, since isNameStart accepts
    // U+FFFD.
    if (d.rune == kRuneError && d.size == 1) return false;
    if (first ? !isNameStart(d.rune) : !isNameChar(d.rune)) return false;
    first = false;
    s.remove_prefix(d.size);
  }
  return true;
}

bool IsXmlNCName(std::string_view s) {
  return IsXmlName(s) && s.find(':') == std::string_view::npos;
}

// Returns false at the end of the input and leaves c unchanged. A newline is counted as it is
// read, so messages refer to the line reached so far.
bool XmlTokenizer::getc(char& c) {
  if (pos_ >= in_.size()) return false;
  c = in_[pos_++];
  if (c == '\n') ++line_;
  return true;
}

// Valid only after a getc that succeeded. After a failed one it would step back over a byte that
// was already handled. The line count is undone too, or a newline read twice would count twice.
void XmlTokenizer::ungetc() {
  --pos_;
  if (in_[pos_] == '\n') --line_;
}

// Always returns false so that a bool reader can return the call directly; Status readers use the
// comma operator to return kError after it. The line is the one reached at the time of the call.
bool XmlTokenizer::fail(std::string message) {
  error_ = "XML syntax error on line " + std::to_string(line_) + ": " + message;
  return false;
}

void XmlTokenizer::appendChar(char c, std::string& out) {
  if (c != '\r') {
    out += c;
    return;
  }
  // CR LF and a lone CR both end a line as LF.
  out += '\n';
  // The byte after a CR is consumed only if it is LF. "a\r\nb" and "a\rb" both give "a\nb", while
  // "\r\r" gives two line ends because the second CR is pushed back.
  if (getc(c) && c != '\n') ungetc();
}

// Running out of input is no fault here; the caller's next getc notices it.
void XmlTokenizer::skipSpace() {
  char c;
  while (getc(c)) {
    if (!isSpaceByte(c)) {
      ungetc();
      return;
    }
  }
}

XmlName XmlTokenizer::split(std::string_view raw) {
  // Only a name with one inner colon has a prefix; any other name is local as a whole.
  size_t i = raw.find(':');
  // "a:b" has i = 1 and size 3, so it splits. ":b" fails i < 1, "a:" fails because 1 + 2 exceeds
  // 2, and "a:b:c" has a second colon; these stay whole in local.
  if (i == std::string_view::npos || i < 1 || i + 2 > raw.size() ||
      raw.find(':', i + 1) != std::string_view::npos) {
    return {{}, std::string(raw)};
  }
  return {std::string(raw.substr(0, i)), std::string(raw.substr(i + 1))};
}

void XmlTokenizer::resolve(XmlName& name, bool element) const {
  // Declarations such as xmlns:p keep "xmlns" as their space, so that callers can still recognise
  // them.
  if (name.space == "xmlns") return;
  if (name.space.empty() && !element) return;
  // Answered before the table is consulted, so a declaration for the prefix xml has no effect on
  // names.
  if (name.space == "xml") {
    name.space = kXmlNamespace;
    return;
  }
  if (name.space.empty() && name.local == "xmlns") return;
  // The default namespace is stored under the empty prefix, so unprefixed elements find it by the
  // same lookup. A prefix that is not bound stays in space as written.
  if (auto it = namespaces_.find(name.space); it != namespaces_.end()) name.space = it->second;
}

// False has two meanings: with error_ still empty, the next byte cannot belong to a name and
// nothing was consumed; with error_ set, a name was read but is malformed. Callers test error_ to
// choose their message.
bool XmlTokenizer::readName(std::string& name) {
  name.clear();
  char c;
  while (getc(c)) {
    // Bytes from 0x80 up are collected unchecked because they belong to multi-byte sequences;
    // IsXmlName decodes and judges the whole name afterwards. "1a" is likewise collected and then
    // refused for its first character.
    if (static_cast<unsigned char>(c) < 0x80 && !isNameByte(static_cast<unsigned char>(c))) {
      ungetc();
      break;
    }
    name += c;
  }
  if (name.empty()) return false;
  if (!IsXmlName(name)) return fail("invalid XML name: " + name);
  return true;
}

// Runs on finished text, after references are resolved and line ends folded, so multi-byte
// sequences are seen whole. The line in a message is therefore where the text ended, not where the
// bad character stands.
bool XmlTokenizer::checkText(std::string_view text) {
  while (!text.empty()) {
    DecodedRune d = DecodeRune(text);
    if (d.rune == kRuneError && d.size == 1) return fail("invalid UTF-8");
    if (!IsXmlChar(d.rune)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(d.rune));
      return fail(std::string("illegal character code ") + code);
    }
    text.remove_prefix(d.size);
  }
  return true;
}

// Expects the '&' to be consumed already. On success only the resolved character is appended to
// out; ref collects the source spelling for messages.
bool XmlTokenizer::readReference(std::string& out) {
  std::string ref = "&";
  char c;
  if (!getc(c)) return failAtEnd();
  if (c == '#') {
    ref += c;
    if (!getc(c)) return failAtEnd();
    bool hex = c == 'x';
    if (hex) {
      ref += c;
      if (!getc(c)) return failAtEnd();
    }
    uint64_t code = 0;
    size_t digits = 0;
    for (;;) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) break;
      ref += c;
      ++digits;
      code = code * (hex ? 16 : 10) + static_cast<uint64_t>(d);
      // Clamping at 0x110000 keeps a long run of digits from wrapping around 64 bits into the
      // valid range. The next digit multiplies the clamped value, exceeds the limit and is clamped
      // again.
      if (code > kMaxRune) code = uint64_t{kMaxRune} + 1;  // stays out of range
      if (!getc(c)) return failAtEnd();
    }
    // "&#x41;" accumulates 4, then 4 * 16 + 1 = 65, and appends "A". "&#0;" is refused by
    // IsXmlChar although its syntax is right.
    if (c == ';' && digits > 0 && code <= kMaxRune && IsXmlChar(static_cast<char32_t>(code))) {
      AppendRune(out, static_cast<char32_t>(code));
      return true;
    }
    if (c == ';') {
      ref += ';';
    } else {
      // The byte is not part of the reference. Pushing it back also keeps a newline from raising
      // the line number in the message.
      ungetc();
      ref += " (no semicolon)";
    }
    return fail("invalid character entity " + ref);
  }
  ungetc();
  std::string name;
  // An empty name without an error goes on, so that "&;" gets the entity message below rather than
  // a bare failure.
  if (!readName(name) && !error_.empty()) return false;
  ref += name;
  if (!getc(c)) return failAtEnd();
  if (c != ';') {
    ungetc();
    return fail("invalid character entity " + ref + " (no semicolon)");
  }
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& [entity, ch] : kPredefined) {
    if (name == entity) {
      out += ch;
      return true;
    }
  }
  // Entities a document type declaration may define are never expanded.
  return fail("invalid character entity " + ref + ";");
}

// Quote 0 reads character data and leaves the '<' for the next token; otherwise it reads an
// attribute value and consumes the closing quote.
bool XmlTokenizer::readText(char quote, std::string& out) {
  out.clear();
  char c;
  char before1 = 0, before2 = 0;  // the two raw bytes before c
  for (;;) {
    if (!getc(c)) {
      // A quoted value must be closed, but character data may end with the input. Whether an
      // element is still open is settled by the next readToken.
      if (quote != 0) return failAtEnd();
      break;
    }
    if (quote == 0 && c == '<') {
      ungetc();
      break;
    }
    if (quote != 0 && c == quote) break;
    if (quote != 0 && c == '<') return fail("unescaped < inside quoted string");
    // The comparison uses raw bytes, so "]]&gt;" is accepted: the '>' comes out of readReference
    // and never passes through c.
    if (quote == 0 && c == '>' && before1 == ']' && before2 == ']') {
      return fail("unescaped ]]> not in CDATA section");
    }
    before2 = before1;
    before1 = c;
    if (c == '&') {
      if (!readReference(out)) return false;
      // Resolved characters bypass appendChar, so a CR written as "&#13;" stays a CR instead of
      // being folded to LF.
      continue;
    }
    appendChar(c, out);
  }
  return checkText(out);
}

// Needs an open element. Bindings are undone newest first, so if one element declares a prefix
// twice, the value from before the element is the one that remains.
void XmlTokenizer::closeElement() {
  const OpenElement& top = open_.back();
  while (bindings_.size() > top.bindings) {
    Binding& b = bindings_.back();
    if (b.hadPrevious) {
      namespaces_[b.prefix] = std::move(b.previous);
    } else {
      namespaces_.erase(b.prefix);
    }
    bindings_.pop_back();
  }
  open_.pop_back();
}

// Moves forward through getc rather than setting pos_, so newlines in the skipped stretch are
// counted.
void XmlTokenizer::skipTo(size_t end) {
  char c;
  while (pos_ < end && getc(c)) {
  }
}

// Clears only attrs and text of the reused token; kind and name are overwritten by the readers
// that set them.
XmlTokenizer::Status XmlTokenizer::Next(XmlToken& token) {
  if (!error_.empty()) return Status::kError;
  token.attrs.clear();
  token.text.clear();
  // The second half of an empty element such as <a/>. Its bindings stay in force until this call,
  // and the name was already resolved when the start token was made.
  if (pendingEnd_) {
    pendingEnd_ = false;
    token.kind = XmlToken::Kind::kEndElement;
    token.name = std::move(pendingName_);
    closeElement();
    return Status::kToken;
  }
  Status s = readToken(token);
  // Faults are recognised by a non-empty error_, so a failure without a message needs one to stay
  // sticky.
  if (s == Status::kError && error_.empty()) error_ = "XML syntax error";
  return s;
}

XmlTokenizer::Status XmlTokenizer::readToken(XmlToken& token) {
  char c;
  if (!getc(c)) {
    if (!open_.empty()) {
      failAtEnd();
      return Status::kError;
    }
    return Status::kEnd;
  }
  if (c != '<') {
    ungetc();
    token.kind = XmlToken::Kind::kCharData;
    return readText(0, token.text) ? Status::kToken : Status::kError;
  }
  return readMarkup(token);
}

XmlTokenizer::Status XmlTokenizer::readMarkup(XmlToken& token) {
  char c;
  if (!getc(c)) return failAtEnd(), Status::kError;
  switch (c) {
    case '/':
      return readEndElement(token);
    case '?':
      return readProcInst(token);
    case '!':
      if (!getc(c)) return failAtEnd(), Status::kError;
      if (c == '-') return readComment(token);
      if (c == '[') return readCData(token);
      // The byte belongs to the directive's text: "<!DOCTYPE a>" is handed over as "DOCTYPE a".
      ungetc();
      return readDirective(token);
    default:
      ungetc();
      return readStartElement(token);
  }
}

XmlTokenizer::Status XmlTokenizer::readStartElement(XmlToken& token) {
  std::string raw;
  if (!readName(raw)) {
    if (error_.empty()) fail("expected element name after <");
    return Status::kError;
  }
  std::vector<std::string> rawAttrs;
  bool empty = false;
  char c;
  for (;;) {
    skipSpace();
    if (!getc(c)) return failAtEnd(), Status::kError;
    if (c == '/') {
      if (!getc(c)) return failAtEnd(), Status::kError;
      if (c != '>') return fail("expected /> in element"), Status::kError;
      empty = true;
      break;
    }
    if (c == '>') break;
    ungetc();
    std::string name;
    if (!readName(name)) {
      if (error_.empty()) fail("expected attribute name in element");
      return Status::kError;
    }
    skipSpace();
    if (!getc(c)) return failAtEnd(), Status::kError;
    if (c != '=') return fail("attribute name without = in element"), Status::kError;
    skipSpace();
    if (!getc(c)) return failAtEnd(), Status::kError;
    if (c != '"' && c != '\'') {
      return fail("unquoted or missing attribute value in element"), Status::kError;
    }
    XmlAttr attr;
    if (!readText(c, attr.value)) return Status::kError;
    attr.name = split(name);
    token.attrs.push_back(std::move(attr));
  }

  // Declarations on the element apply to its own name and attributes, so bind them first.
  open_.push_back({raw, bindings_.size()});
  // Each declaration saves the prefix's previous value before replacing it, which is what
  // closeElement restores. The element's open_ entry was pushed first, so its bindings count
  // excludes these.
  for (const XmlAttr& a : token.attrs) {
    const std::string* prefix = nullptr;
    static const std::string kDefault;
    if (a.name.space == "xmlns") prefix = &a.name.local;
    if (a.name.space.empty() && a.name.local == "xmlns") prefix = &kDefault;
    if (!prefix) continue;
    auto it = namespaces_.find(*prefix);
    Binding b{*prefix, {}, it != namespaces_.end()};
    if (b.hadPrevious) b.previous = it->second;
    bindings_.push_back(std::move(b));
    namespaces_[*prefix] = a.value;
  }
  token.kind = XmlToken::Kind::kStartElement;
  token.name = split(raw);
  resolve(token.name, true);
  // Resolving only after every declaration is bound makes attribute order irrelevant: in <p:a
  // p:x="1" xmlns:p="u"> both p names get "u".
  for (XmlAttr& a : token.attrs) resolve(a.name, false);
  if (empty) {
    pendingEnd_ = true;
    pendingName_ = token.name;
  }
  return Status::kToken;
}

XmlTokenizer::Status XmlTokenizer::readEndElement(XmlToken& token) {
  std::string raw;
  if (!readName(raw)) {
    if (error_.empty()) fail("expected element name after </");
    return Status::kError;
  }
  skipSpace();
  char c;
  if (!getc(c)) return failAtEnd(), Status::kError;
  if (c != '>') return fail("invalid characters between </" + raw + " and >"), Status::kError;
  if (open_.empty()) return fail("unexpected end element </" + raw + ">"), Status::kError;
  // Names are compared as written, so <a:x> cannot be closed by </b:x> even if both prefixes are
  // bound to one URI.
  if (open_.back().raw != raw) {
    return fail("element <" + open_.back().raw + "> closed by </" + raw + ">"), Status::kError;
  }
  token.kind = XmlToken::Kind::kEndElement;
  token.name = split(raw);
  // Must come before closeElement, which drops the declarations that this name may depend on.
  resolve(token.name, true);
  closeElement();
  return Status::kToken;
}

XmlTokenizer::Status XmlTokenizer::readProcInst(XmlToken& token) {
  std::string target;
  if (!readName(target)) {
    if (error_.empty()) fail("expected target name after <?");
    return Status::kError;
  }
  // The text starts right after the target, so "<?a b?>" gives " b" with its leading space. It is
  // copied raw, without line-end folding.
  size_t start = pos_;
  size_t end = in_.find("?>", pos_);
  if (end == std::string_view::npos) {
    skipTo(in_.size());
    return failAtEnd(), Status::kError;
  }
  skipTo(end + 2);
  std::string_view content = in_.substr(start, end - start);
  if (target == "xml") {
    std::string version = pseudoAttribute(content, "version");
    // A declaration that gives no version or encoding is accepted; only a stated, different value
    // is refused.
    if (!version.empty() && version != "1.0") {
      error_ = "xml: unsupported version " + Quote(version) + "; only version 1.0 is supported";
      return Status::kError;
    }
    std::string encoding = pseudoAttribute(content, "encoding");
    if (!encoding.empty() && !equalFoldAscii(encoding, "utf-8")) {
      error_ = "xml: encoding " + Quote(encoding) + " declared; only UTF-8 is supported";
      return Status::kError;
    }
  }
  token.kind = XmlToken::Kind::kProcInst;
  token.name = {{}, std::move(target)};
  token.text.assign(content);
  return Status::kToken;
}

XmlTokenizer::Status XmlTokenizer::readComment(XmlToken& token) {
  char c;
  if (!getc(c)) return failAtEnd(), Status::kError;
  if (c != '-') return fail("invalid sequence <!- not part of <!--"), Status::kError;
  size_t start = pos_;
  for (;;) {
    if (!getc(c)) return failAtEnd(), Status::kError;
    // Both dashes must lie inside the body. In "<!--->" the first body dash follows one of the
    // opener's, and the distance test keeps that pair from counting as "--".
    if (c == '-' && pos_ - start >= 2 && in_[pos_ - 2] == '-') {
      if (!getc(c)) return failAtEnd(), Status::kError;
      if (c != '>') return fail("invalid sequence \"--\" not allowed in comments"), Status::kError;
      break;
    }
  }
  token.kind = XmlToken::Kind::kComment;
  // Drops the closing "-->": for "<!--a-->" start is 4 and pos_ is 8, so 8 - 3 - 4 leaves one
  // byte, "a".
  token.text.assign(in_.substr(start, pos_ - 3 - start));
  return Status::kToken;
}

XmlTokenizer::Status XmlTokenizer::readCData(XmlToken& token) {
  constexpr std::string_view kOpen = "CDATA[";
  char c;
  for (char want : kOpen) {
    if (!getc(c)) return failAtEnd(), Status::kError;
    if (c != want) return fail("invalid <![ sequence"), Status::kError;
  }
  std::string& out = token.text;
  for (;;) {
    if (!getc(c)) return failAtEnd(), Status::kError;
    // The brackets are already in out when '>' arrives and are cut off again. "]]]>" therefore
    // leaves one "]" as content. An '&' is plain text here, as no reference is read.
    if (c == '>' && out.size() >= 2 && out.ends_with("]]")) {
      out.resize(out.size() - 2);
      break;
    }
    appendChar(c, out);
  }
  token.kind = XmlToken::Kind::kCharData;
  return checkText(out) ? Status::kToken : Status::kError;
}

XmlTokenizer::Status XmlTokenizer::readDirective(XmlToken& token) {
  // Only the extent of the declaration is found: quoted text, nested brackets and comments
  // are skipped over, and nothing inside is acted on.
  std::string& out = token.text;
  char quote = 0;
  int depth = 0;
  char c;
  for (;;) {
    if (!getc(c)) return failAtEnd(), Status::kError;
    // In "<!DOCTYPE a [<!ENTITY b "c>">]>" the inner '<' raises depth to 1, the quoted '>' is
    // ignored, the next one returns depth to 0, and the last ends the directive. Depth cannot go
    // negative, since an unquoted '>' at 0 stops the loop.
    if (quote == 0 && c == '>' && depth == 0) break;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '>') {
      --depth;
    } else if (c == '<') {
      if (in_.substr(pos_).starts_with("!--")) {
        // Searching from past "!--" keeps the opener's dashes from serving as the closing ones.
        // Skipping the comment whole also keeps an apostrophe in it from opening a quote.
        size_t end = in_.find("-->", pos_ + 3);
        if (end == std::string_view::npos) {
          skipTo(in_.size());
          return failAtEnd(), Status::kError;
        }
        skipTo(end + 3);
        // One space stands in for the comment, so the text on either side does not run together.
        out += ' ';
        continue;
      }
      ++depth;
    }
    out += c;
  }
  token.kind = XmlToken::Kind::kDirective;
  return Status::kToken;
}

}  // namespace morvith::base
