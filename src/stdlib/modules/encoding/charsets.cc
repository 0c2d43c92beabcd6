// Character-set conversion through ICU converters. Decoding never fails: each sequence the
// source set does not define becomes U+FFFD. Encoding fails on a character the target set
// lacks (or on a byte that is not UTF-8), unless the caller asks for the substitute byte 0x1A.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/name_table.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "stdlib/modules/encoding/handlers.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::encoding {
namespace {

// Used for a byte that is not UTF-8 as well as for a character the target set lacks, so a script
// sees one message for both.
constexpr std::string_view kUnsupported = "encoding: rune not supported by encoding.";
constexpr UChar kSubstitute = 0x1A;

// Script names of the character sets and ICU's names for them, held in place, so the table holds
// no pointers for the loader to rewrite at start.
struct Charset {
  // Thirteen bytes fit the longest name, "windows-1251", with its 12 letters and the closing zero.
  // A longer name does not compile until the array grows.
  char name[13];
  char icu[13];
};
constexpr Charset kCharsets[] = {
    {"gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "Big5"},
    {"sjis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"euc-jp", "EUC-JP"},
    {"jis", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"euc-kr", "EUC-KR"},
    {"latin1", "ISO-8859-1"},
    {"iso-8859-1", "ISO-8859-1"},
    {"iso-8859-2", "ISO-8859-2"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"windows-1252", "windows-1252"},
};

const char* getEncoding(std::string_view name) {
  // The match is exact and the table is in lower case, so callers pass names through canonicalName
  // first. The view built from the array ends at the first zero byte, which leaves the padding
  // out.
  for (const Charset& c : kCharsets)
    if (name == std::string_view(c.name)) return c.icu;
  return nullptr;
}

// "ansi", "gb2312", "latin-1" and "latin-2" are missing from kCharsets and work only through this
// list. With aliases off, as in Iconv, they are unknown encodings.
constexpr std::pair<std::string_view, std::string_view> kAliasList[] = {
    {"ansi", "windows-1252"}, {"sjis", "shift_jis"},     {"utf8", "utf-8"},
    {"gb2312", "gbk"},        {"latin-1", "iso-8859-1"}, {"latin-2", "iso-8859-2"},
};
constexpr auto kAliases = base::PackField<kAliasList, 0>();
constexpr auto kCanonicalNames = base::PackField<kAliasList, 1>();

std::string normalizeEncodingName(std::string name) {
  // One lookup, with no second pass over the result, so an alias has to map straight to a name
  // that getEncoding or isUtf8Name knows.
  for (size_t i = 0; i < kAliases.size(); ++i)
    if (name == kAliases[i]) return std::string(kCanonicalNames[i]);
  return name;
}

// An empty name counts as UTF-8, and so does one of only spaces once canonicalName has trimmed it.
bool isUtf8Name(std::string_view name) { return name.empty() || name == "utf-8" || name == "utf8"; }

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const char* icuName) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(icuName, &status));
  // U_FAILURE is false for ICU's warnings, so a converter opened with a warning is still used.
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// Every undefined or malformed source sequence becomes one U+FFFD.
void toUnicodeReplace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to do
  *status = U_ZERO_ERROR;
  // The status was cleared just above because ICU would otherwise stop at the bad sequence. Now it
  // writes this unit and goes on.
  static const UChar kReplacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

// Characters the target set lacks become the substitute character, written through the
// converter so stateful sets (ISO-2022-JP) switch back to ASCII first.
void fromUnicodeSubstitute(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                           UChar32, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  // ICU moves this pointer forward as it reads, so it needs a variable of its own. The constant
  // serves as an array of one unit that ends at &kSubstitute + 1.
  const UChar* source = &kSubstitute;
  ucnv_cbFromUWriteUChars(args, &source, &kSubstitute + 1, 0, status);
}

std::expected<std::string, std::string> decode(std::string_view bytes, const char* icuName) {
  Converter conv = openConverter(icuName);
  if (!conv) return std::unexpected("converter unavailable");
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), toUnicodeReplace, nullptr, nullptr, nullptr, &status);
  // A first guess at the size, which the loop doubles when it is too small: 3 bytes get 22 units.
  // The extra 16 give empty input a buffer too.
  std::u16string units(bytes.size() * 2 + 16, u'\0');
  const char* src = bytes.data();
  UChar* dst = units.data();
  for (;;) {
    // ICU functions return at once when the status already holds an error, so the overflow of the
    // last round must be cleared. The limit is taken anew because a resize can move the buffer.
    status = U_ZERO_ERROR;
    UChar* limit = units.data() + units.size();
    // The flush flag is true because the whole input is given at once, so a sequence cut off at
    // the end reaches the callback too. After an overflow, src and the converter keep their place
    // and the next call continues from there.
    ucnv_toUnicode(conv.get(), &dst, limit, &src, bytes.data() + bytes.size(), nullptr, true,
                   &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    // Kept as an offset, since resize may move the storage and leave dst dangling.
    size_t used = static_cast<size_t>(dst - units.data());
    units.resize(units.size() * 2);
    dst = units.data() + used;
  }
  if (U_FAILURE(status)) return std::unexpected(std::string(u_errorName(status)));
  units.resize(static_cast<size_t>(dst - units.data()));
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t r = units[i];
    if (r >= 0xD800 && r <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins two UTF-16 halves into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra step of i skips the second half.
      r = 0x10000 + ((r - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    base::AppendRune(out, r);
  }
  return out;
}

std::expected<std::string, std::string> encode(std::string_view text, const char* icuName,
                                               bool replace) {
  // UTF-16 for ICU; a byte that is not UTF-8 is a character no set can take.
  std::u16string units;
  // Enough for any input: a UTF-8 sequence never has fewer bytes than its UTF-16 form has units,
  // and a bad byte adds at most one unit.
  units.reserve(text.size());
  for (std::string_view s = text; !s.empty();) {
    base::DecodedRune d = base::DecodeRune(s);
    // The size tells a bad byte from a real U+FFFD in the text, which takes three bytes and goes
    // on to the converter like other characters.
    if (d.rune == base::kRuneError && d.size == 1) {
      if (!replace) return std::unexpected(std::string(kUnsupported));
      units += kSubstitute;
    } else if (d.rune >= 0x10000) {
      // Splits a character above U+FFFF into two units: for U+1F600, v is 0xF600, which gives D83D
      // and DE00.
      char32_t v = d.rune - 0x10000;
      units += static_cast<char16_t>(0xD800 + (v >> 10));
      units += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      units += static_cast<char16_t>(d.rune);
    }
    s.remove_prefix(d.size);
  }
  Converter conv = openConverter(icuName);
  if (!conv) return std::unexpected("converter unavailable");
  UErrorCode status = U_ZERO_ERROR;
  if (replace) {
    ucnv_setFromUCallBack(conv.get(), fromUnicodeSubstitute, nullptr, nullptr, nullptr, &status);
  } else {
    // This callback leaves the error in status, which ends the loop below and is turned into
    // kUnsupported after it.
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
  }
  std::string out(units.size() * 4 + 16, '\0');
  const UChar* src = units.data();
  char* dst = out.data();
  for (;;) {
    status = U_ZERO_ERROR;
    // Flushing also lets a stateful set finish: ISO-2022-JP writes its escape back to ASCII at the
    // end. The overflow handling is the same as in decode.
    ucnv_fromUnicode(conv.get(), &dst, out.data() + out.size(), &src, units.data() + units.size(),
                     nullptr, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    size_t used = static_cast<size_t>(dst - out.data());
    out.resize(out.size() * 2);
    dst = out.data() + used;
  }
  if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND) {
    return std::unexpected(std::string(kUnsupported));
  }
  if (U_FAILURE(status)) return std::unexpected(std::string(u_errorName(status)));
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

struct IconvOptions {
  bool normalizeAliases = false;
  bool replaceUnsupported = false;
};

// Trimming and lower case come before the alias lookup, whose table is in lower case: " Latin-1 "
// becomes "latin-1" and then, with aliases on, "iso-8859-1".
std::string canonicalName(std::string_view name, const IconvOptions& options) {
  std::string n = base::ToLower(base::TrimSpace(name));
  return options.normalizeAliases ? normalizeEncodingName(std::move(n)) : n;
}

Value convert(std::string_view text, std::string_view fromArg, std::string_view toArg,
              const IconvOptions& options) {
  std::string from = canonicalName(fromArg, options);
  std::string to = canonicalName(toArg, options);
  std::string utf8;
  // Points at the input or at utf8, which is declared outside the branch so that the view stays
  // valid until the end. When both names mean UTF-8, no converter runs and the bytes pass through
  // unchanged.
  std::string_view decoded = text;
  if (!isUtf8Name(from)) {
    const char* source = getEncoding(from);
    if (!source) return Fail("unknown source encoding: " + std::string(fromArg));
    auto d = decode(text, source);
    if (!d) return Fail("decode failed: " + d.error());
    utf8 = std::move(*d);
    decoded = utf8;
  }
  if (isUtf8Name(to)) return Ok(value::MakeString(decoded));
  const char* target = getEncoding(to);
  if (!target) return Fail("unknown target encoding: " + std::string(toArg));
  // Decoding turns bad source bytes into U+FFFD without failing. If the target lacks that
  // character, as latin1 does, the failure shows up here as an encoding error unless
  // replaceUnsupported is set.
  auto e = encode(decoded, target, options.replaceUnsupported);
  if (!e) return Fail("encode failed: " + e.error());
  return Ok(value::MakeString(*e));
}

}  // namespace

Value Iconv(Args args) {
  if (args.size() != 3) return Fail("Iconv requires 3 args (s, from, to)");
  const auto* s = args[0].as<value::String>();
  const auto* from = args[1].as<value::String>();
  const auto* to = args[2].as<value::String>();
  if (!s || !from || !to) return Fail("Iconv args must be strings");
  // The empty options leave both switches off, so aliases are not resolved and an unsupported
  // character is a failure.
  return convert(s->view(), from->view(), to->view(), {});
}

Value IconvEx(Args args) {
  if (args.size() != 4) return Fail("IconvEx requires 4 args (s, from, to, optsMap)");
  const auto* s = args[0].as<value::String>();
  const auto* from = args[1].as<value::String>();
  const auto* to = args[2].as<value::String>();
  const auto* opts = args[3].as<value::Map>();
  if (!s || !from || !to || !opts)
    return Fail("IconvEx args must be (string, string, string, map)");
  // Unlike Iconv, this starts with aliases on, and the map can turn them off.
  IconvOptions options{true, false};
  for (const auto& [k, v] : value::SnapshotPairs(*opts)) {
    const auto* key = k.as<value::String>();
    // Entries with a key that is not a string or a value that is not a boolean are skipped without
    // an error, and unknown keys have no effect. The defaults then stay.
    if (!key || !v.isBoolean()) continue;
    if (key->view() == "normalize_aliases") options.normalizeAliases = v.asBoolean();
    if (key->view() == "replace_unsupported") options.replaceUnsupported = v.asBoolean();
  }
  return convert(s->view(), from->view(), to->view(), options);
}

}  // namespace morvith::stdlib::modules::encoding
