/*
 * Builds the module that exposes the encoding functions: a table pairs each exported name with its
 * native function, and a loop wraps each pair in a BuiltinFunction and adds it to the Module. The
 * fixed-width handlers take a byte order as their first argument, so one handler serves both an LE
 * and a BE entry through a small adapter that fixes the flag.
 */
#include "stdlib/modules/encoding/encoding.h"

#include <functional>
#include <type_traits>
#include <utility>

#include "stdlib/modules/encoding/handlers.h"

namespace morvith::stdlib::modules::encoding {
namespace {

// A fixed-width operation bound to one byte order.
value::NativeFn inOrder(Value (*op)(bool, Args), bool bigEndian) {
  // The handler pointer and the flag are captured by value, so the result stays usable after this
  // call returns. LEEncodeInt32, for example, ends up calling EncodeInt32(false, args).
  return [op, bigEndian](Args args) { return op(bigEndian, args); };
}

}  // namespace

// Nothing is cached: each call fills a new table and returns a new module.
value::Ref<value::Module> Module() {
  const std::pair<std::string_view, value::NativeFn> table[] = {
      {"Base64Encode", Base64Encode},
      {"Base64Decode", Base64Decode},
      {"Base64URLEncode", Base64URLEncode},
      {"Base64URLDecode", Base64URLDecode},
      {"Base32Encode", Base32Encode},
      {"Base32Decode", Base32Decode},
      {"HexEncode", HexEncode},
      {"HexDecode", HexDecode},
      {"CSVReadAll", CSVReadAll},
      {"CSVWriteAll", CSVWriteAll},
      {"CSVParse", CSVParse},
      {"HTMLEscape", HTMLEscape},
      {"HTMLUnescape", HTMLUnescape},
      {"XMLEscape", XMLEscape},
      {"XMLUnescape", XMLUnescape},
      {"XMLMarshal", XMLMarshal},
      {"XMLUnmarshal", XMLUnmarshal},
      {"XMLMarshalMixed", XMLMarshalMixed},
      {"XMLUnmarshalMixed", XMLUnmarshalMixed},
      {"XMLMarshalNS", XMLMarshalNS},
      {"XMLUnmarshalNS", XMLUnmarshalNS},
      {"UTF8RuneCount", UTF8RuneCount},
      {"UTF8Valid", UTF8Valid},
      {"UTF8EastAsianWidth", UTF8EastAsianWidth},
      {"LEEncodeInt32", inOrder(EncodeInt32, false)},
      {"LEDecodeInt32", inOrder(DecodeInt32, false)},
      {"LEEncodeInt64", inOrder(EncodeInt64, false)},
      {"LEDecodeInt64", inOrder(DecodeInt64, false)},
      {"LEEncodeFloat32", inOrder(EncodeFloat32, false)},
      {"LEDecodeFloat32", inOrder(DecodeFloat32, false)},
      {"LEEncodeFloat64", inOrder(EncodeFloat64, false)},
      {"LEDecodeFloat64", inOrder(DecodeFloat64, false)},
      {"BEEncodeInt32", inOrder(EncodeInt32, true)},
      {"BEDecodeInt32", inOrder(DecodeInt32, true)},
      {"BEEncodeInt64", inOrder(EncodeInt64, true)},
      {"BEDecodeInt64", inOrder(DecodeInt64, true)},
      {"BEEncodeFloat32", inOrder(EncodeFloat32, true)},
      {"BEDecodeFloat32", inOrder(DecodeFloat32, true)},
      {"BEEncodeFloat64", inOrder(EncodeFloat64, true)},
      {"BEDecodeFloat64", inOrder(DecodeFloat64, true)},
      {"LEB128UEncode", LEB128UEncode},
      {"LEB128UDecode", LEB128UDecode},
      {"LEB128SEncode", LEB128SEncode},
      {"LEB128SDecode", LEB128SDecode},
      {"Base58Encode", Base58Encode},
      {"Base58Decode", Base58Decode},
      {"TxtarParse", TxtarParse},
      {"TxtarWrite", TxtarWrite},
      {"Iconv", Iconv},
      {"IconvEx", IconvEx},
  };
  // The array takes its size from the rows above, so adding or removing one stops the build until
  // this number is changed as well. It counts rows only; a name entered twice would not be noticed
  // here.
  static_assert(std::extent_v<decltype(table)> == 50);
  auto m = value::MakeRef<value::Module>("encoding");
  // This module's functions carry no name and no help text of their own.
  for (const auto& [name, fn] : table) {
    m->Functions().Add(std::string(name), value::MakeRef<value::BuiltinFunction>("", "", fn));
  }
  return m;
}

}  // namespace morvith::stdlib::modules::encoding
