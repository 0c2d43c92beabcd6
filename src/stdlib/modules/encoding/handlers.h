// The encoding module's functions, one group per file; encoding.cc puts them in its table.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "stdlib/library.h"

namespace morvith::stdlib::modules::encoding {

inline constexpr std::string_view kMustBeString = "argument must be string";

// The one argument as a String's bytes, or the failure tuple with the count or type message.
inline std::expected<std::string_view, Value> OneString(Args args, std::string_view countMessage,
                                                        std::string_view typeMessage) {
  if (args.size() != 1) return std::unexpected(Fail(std::string(countMessage)));
  const auto* s = args[0].as<value::String>();
  if (!s) return std::unexpected(Fail(std::string(typeMessage)));
  return s->view();
}

// A copy of `s` in which each '&' and what follows is handed to `decode(rest, out)`, which
// appends the replacement and returns how many bytes it used (at least one).
template <class Decode>
std::string ReplaceReferences(std::string_view s, Decode&& decode) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t amp = s.find('&');
    out.append(s.substr(0, amp));
    if (amp == std::string_view::npos) break;
    s.remove_prefix(amp);
    s.remove_prefix(decode(s, out));
  }
  return out;
}

// text_codecs.cc
Value Base64Encode(Args args);
Value Base64Decode(Args args);
Value Base64URLEncode(Args args);
Value Base64URLDecode(Args args);
Value Base32Encode(Args args);
Value Base32Decode(Args args);
Value HexEncode(Args args);
Value HexDecode(Args args);
Value Base58Encode(Args args);
Value Base58Decode(Args args);

// html.cc
Value HTMLEscape(Args args);
Value HTMLUnescape(Args args);
// Escapes the five markup characters; the apostrophe and the double quote as given.
void AppendEscaped(std::string& out, std::string_view s, std::string_view apostrophe,
                   std::string_view quote);
// The escaping HTMLEscape does, which the XML writers share.
void AppendHtmlEscaped(std::string& out, std::string_view s);

// utf8_measures.cc
Value UTF8RuneCount(Args args);
Value UTF8Valid(Args args);
Value UTF8EastAsianWidth(Args args);

// packing.cc: the fixed-width operations take the byte order first.
Value EncodeInt32(bool bigEndian, Args args);
Value DecodeInt32(bool bigEndian, Args args);
Value EncodeInt64(bool bigEndian, Args args);
Value DecodeInt64(bool bigEndian, Args args);
Value EncodeFloat32(bool bigEndian, Args args);
Value DecodeFloat32(bool bigEndian, Args args);
Value EncodeFloat64(bool bigEndian, Args args);
Value DecodeFloat64(bool bigEndian, Args args);
Value LEB128UEncode(Args args);
Value LEB128UDecode(Args args);
Value LEB128SEncode(Args args);
Value LEB128SDecode(Args args);

// xml_tree.cc
Value XMLEscape(Args args);
Value XMLUnescape(Args args);
Value XMLUnmarshal(Args args);
Value XMLUnmarshalMixed(Args args);
Value XMLUnmarshalNS(Args args);
// xml_writer.cc
Value XMLMarshal(Args args);
Value XMLMarshalMixed(Args args);
Value XMLMarshalNS(Args args);

// csv_txtar.cc
Value CSVReadAll(Args args);
Value CSVWriteAll(Args args);
Value CSVParse(Args args);
Value TxtarParse(Args args);
Value TxtarWrite(Args args);

// charsets.cc
Value Iconv(Args args);
Value IconvEx(Args args);

}  // namespace morvith::stdlib::modules::encoding
