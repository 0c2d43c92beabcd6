// Fixed-width integers and floats in either byte order, and LEB128 variable-length integers.
#include <bit>
#include <cstdint>
#include <string>

#include "stdlib/modules/encoding/handlers.h"

namespace morvith::stdlib::modules::encoding {
namespace {

constexpr std::string_view kMustBeInteger = "argument must be integer";
constexpr std::string_view kMustBeFloat = "argument must be float64";

// Byte i of the value, counted from the least significant, lands at index i or, in big-endian
// order, at width - 1 - i. With width 4, 0x0102 becomes 02 01 00 00 or 00 00 01 02. Bits above the
// width are dropped. The width may not exceed 8, or the shift would reach 64.
std::string pack(uint64_t bits, int width, bool bigEndian) {
  std::string out(static_cast<size_t>(width), '\0');
  for (int i = 0; i < width; ++i) {
    int at = bigEndian ? width - 1 - i : i;
    out[static_cast<size_t>(at)] = static_cast<char>(bits >> (8 * i));
  }
  return out;
}

// The inverse of pack. `bytes` must hold at least `width` bytes, which decoderBytes ensures. The
// result is zero-extended, so a caller wanting a signed number narrows it first.
uint64_t unpack(std::string_view bytes, int width, bool bigEndian) {
  uint64_t bits = 0;
  for (int i = 0; i < width; ++i) {
    int at = bigEndian ? width - 1 - i : i;
    // Widening goes through unsigned char, since a byte of 0x80 or more taken as a negative char
    // would set the bits above it too.
    bits |= uint64_t{static_cast<unsigned char>(bytes[static_cast<size_t>(at)])} << (8 * i);
  }
  return bits;
}

// The argument of an encoder: an Integer or a Float64 as the operation asks.
std::expected<Value, Value> encoderArgument(Args args, std::string_view countMessage,
                                            bool wantFloat) {
  if (args.size() != 1) return std::unexpected(Fail(std::string(countMessage)));
  // The type has to match exactly; an integer is not converted for a float operation, nor a float
  // for an integer one.
  if (wantFloat ? !args[0].isFloat() : !args[0].isInteger()) {
    return std::unexpected(Fail(std::string(wantFloat ? kMustBeFloat : kMustBeInteger)));
  }
  return args[0];
}

// The leading `width` bytes a decoder reads, or the failure tuple.
std::expected<std::string_view, Value> decoderBytes(Args args, std::string_view countMessage,
                                                    int width) {
  auto in = OneString(args, countMessage, kMustBeString);
  if (!in) return in;
  // Only too little input is an error. Bytes beyond the width are ignored, so a caller can pass a
  // longer buffer and have its front read.
  if (in->size() < static_cast<size_t>(width)) {
    return std::unexpected(
        Fail("need " + std::to_string(width) + " bytes, got " + std::to_string(in->size())));
  }
  return in->substr(0, static_cast<size_t>(width));
}

}  // namespace

Value EncodeInt32(bool bigEndian, Args args) {
  auto v = encoderArgument(args, "EncodeInt32 requires 1 integer", false);
  if (!v) return v.error();
  // The cast keeps the two's complement bits and pack writes the low 32 of them: -1 gives FF FF FF
  // FF, and 4294967297 gives the same bytes as 1.
  return Ok(value::MakeString(pack(static_cast<uint64_t>(v->asInteger()), 4, bigEndian)));
}

Value DecodeInt32(bool bigEndian, Args args) {
  auto b = decoderBytes(args, "DecodeInt32 requires 1 string (4 bytes)", 4);
  if (!b) return b.error();
  auto bits = static_cast<uint32_t>(unpack(*b, 4, bigEndian));
  // Going through int32_t makes bit 31 the sign: the bits 0xFFFFFFFE come out as -2, not as
  // 4294967294.
  return Ok(Value::Integer(static_cast<int32_t>(bits)));
}

Value EncodeInt64(bool bigEndian, Args args) {
  auto v = encoderArgument(args, "EncodeInt64 requires 1 integer", false);
  if (!v) return v.error();
  return Ok(value::MakeString(pack(static_cast<uint64_t>(v->asInteger()), 8, bigEndian)));
}

Value DecodeInt64(bool bigEndian, Args args) {
  auto b = decoderBytes(args, "DecodeInt64 requires 1 string (8 bytes)", 8);
  if (!b) return b.error();
  return Ok(Value::Integer(static_cast<int64_t>(unpack(*b, 8, bigEndian))));
}

Value EncodeFloat32(bool bigEndian, Args args) {
  auto v = encoderArgument(args, "EncodeFloat32 requires 1 float", true);
  if (!v) return v.error();
  // The double is rounded to float precision before its bits are taken, so a value such as 0.1
  // does not come back exactly from DecodeFloat32.
  auto bits = std::bit_cast<uint32_t>(static_cast<float>(v->asFloat()));
  return Ok(value::MakeString(pack(bits, 4, bigEndian)));
}

Value DecodeFloat32(bool bigEndian, Args args) {
  auto b = decoderBytes(args, "DecodeFloat32 requires 1 string (4 bytes)", 4);
  if (!b) return b.error();
  auto f = std::bit_cast<float>(static_cast<uint32_t>(unpack(*b, 4, bigEndian)));
  return Ok(Value::Float(static_cast<double>(f)));
}

Value EncodeFloat64(bool bigEndian, Args args) {
  auto v = encoderArgument(args, "EncodeFloat64 requires 1 float", true);
  if (!v) return v.error();
  // bit_cast takes the bit pattern as it is, whereas a static_cast would convert the numeric value
  // to an integer.
  return Ok(value::MakeString(pack(std::bit_cast<uint64_t>(v->asFloat()), 8, bigEndian)));
}

Value DecodeFloat64(bool bigEndian, Args args) {
  auto b = decoderBytes(args, "DecodeFloat64 requires 1 string (8 bytes)", 8);
  if (!b) return b.error();
  return Ok(Value::Float(std::bit_cast<double>(unpack(*b, 8, bigEndian))));
}

Value LEB128UEncode(Args args) {
  auto v = encoderArgument(args, "LEB128UEncode requires 1 integer", false);
  if (!v) return v.error();
  // A negative integer is encoded as its unsigned 64-bit pattern, so -1 takes ten bytes.
  // LEB128UDecode casts back and returns -1 again.
  auto n = static_cast<uint64_t>(v->asInteger());
  std::string out;
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 gives AC
  // 02. The test comes last so that 0 still produces one byte.
  do {
    auto group = static_cast<uint8_t>(n & 0x7F);
    n >>= 7;
    if (n != 0) group |= 0x80;
    out += static_cast<char>(group);
  } while (n != 0);
  return Ok(value::MakeString(out));
}

Value LEB128UDecode(Args args) {
  auto in = OneString(args, "LEB128UDecode requires 1 string", kMustBeString);
  if (!in) return in.error();
  uint64_t n = 0;
  int shift = 0;
  for (size_t i = 0;; ++i) {
    if (i == in->size()) return Fail("truncated LEB128 number");
    auto b = static_cast<uint8_t>((*in)[i]);
    n |= uint64_t{b & 0x7Fu} << shift;
    // The first byte without the continuation bit ends the number, and anything after it is
    // ignored.
    if ((b & 0x80) == 0) return Ok(Value::Integer(static_cast<int64_t>(n)));
    shift += 7;
    // At most ten bytes are read, the tenth shifted by 63. Stopping here keeps the shift below 64,
    // beyond which it is undefined.
    if (shift > 63) return Fail("invalid LEB128 number");
  }
}

Value LEB128SEncode(Args args) {
  auto v = encoderArgument(args, "LEB128SEncode requires 1 integer", false);
  if (!v) return v.error();
  int64_t n = v->asInteger();
  std::string out;
  for (;;) {
    auto group = static_cast<uint8_t>(n & 0x7F);
    n >>= 7;  // arithmetic: the sign is kept
    // Encoding may stop only when what is left is pure sign and bit 6 of this group agrees with
    // it, because the decoder extends that bit. 64 leaves n at 0 but has bit 6 set, so it needs a
    // second byte, C0 00; -1 is just 7F.
    bool done = (n == 0 && (group & 0x40) == 0) || (n == -1 && (group & 0x40) != 0);
    if (!done) group |= 0x80;
    out += static_cast<char>(group);
    if (done) break;
  }
  return Ok(value::MakeString(out));
}

Value LEB128SDecode(Args args) {
  auto in = OneString(args, "LEB128SDecode requires 1 string", kMustBeString);
  if (!in) return in.error();
  uint64_t n = 0;
  int shift = 0;
  uint8_t b = 0;
  for (size_t i = 0;; ++i) {
    // An input that ends before a byte without the continuation bit holds no whole number.
    if (i == in->size()) return Fail("truncated LEB128 number");
    b = static_cast<uint8_t>((*in)[i]);
    if (shift < 64) n |= uint64_t{b & 0x7Fu} << shift;
    shift += 7;
    // This test precedes the length check so that a tenth byte may still end the number.
    if ((b & 0x80) == 0) break;
    if (shift > 63) return Fail("invalid LEB128 number");
  }
  // Bit 6 of the last byte is the sign and is copied into all higher bits: 7F gives shift 7, and
  // 0x7F with those bits set is -1. After ten bytes the shift is 70 and no higher bits remain to
  // fill.
  if (shift < 64 && (b & 0x40) != 0) n |= ~uint64_t{0} << shift;
  return Ok(Value::Integer(static_cast<int64_t>(n)));
}

}  // namespace morvith::stdlib::modules::encoding
