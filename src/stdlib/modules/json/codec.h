// Script values to compact JSON text and back, without an intermediate document: the encoder
// walks arrays and maps directly, the decoder builds values from the reader's events.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "value/value.h"

namespace morvith::stdlib::modules::json {

struct EncodeError {
  // kKeys: a map key that is not a string; kEncoder: the encoder's own refusal (a NaN or an
  // infinity, nesting too deep, a value that contains itself).
  enum class Kind { kKeys, kEncoder };
  Kind kind;
  std::string message;  // for kEncoder, e.g. "json: unsupported value: NaN"
};

// Compact text: no white space, object members in byte order of their keys, HTML-safe string
// escaping. Values other than strings, numbers, booleans, None, arrays and maps are written as
// strings holding their printed form.
std::expected<std::string, EncodeError> Encode(const value::Value& v);

// The value of exactly one JSON text. An integer literal that fits 64 bits becomes that exact
// Integer; other numbers are read as the nearest double, which is an Integer when it is whole
// and within the 64-bit range. The error is the reader's description.
std::expected<value::Value, std::string> Decode(std::string_view text);

}  // namespace morvith::stdlib::modules::json
