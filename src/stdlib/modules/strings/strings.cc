/*
 * Implements the script-level text functions and the two methods of the string builder. Apart from
 * NewBuilder, which takes no arguments, the module functions first let `misuse` test the arguments
 * against a string of kind letters, and only then read them as views through `text`, which does no
 * checking itself. Texts that come out unchanged are often handed back as the argument itself, and
 * long split results share equal short strings. Some functions count in bytes (Len, Index,
 * LastIndex) and others in characters (Substring, CharAt); ByteToRuneIndex and
 * ByteRangeToRuneRange lead from the first to the second.
 */
#include "stdlib/modules/strings/strings.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "base/fnv.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "stdlib/library.h"
#include "stdlib/modules/strings/text.h"
#include "value/snapshot.h"
#include "value/string_builder.h"

namespace morvith::stdlib::modules::strings {
namespace {

using value::NullValue;

// Texts a script may build through Repeat, Replace and ReplaceN; beyond this the call fails
// instead of exhausting memory.
constexpr size_t kMaxResultBytes = size_t{1} << 30;
constexpr std::string_view kTooLarge = "result too large";

// Argument kinds: 's' String, 'i' Integer, 'a' Array.
[[gnu::always_inline]] inline bool kindMatches(const Value& v, char kind) {
  // Any letter other than 's' and 'i' is taken as an array, here and in kindWord, so a new kind
  // needs its own case in both.
  switch (kind) {
    case 's':
      return v.isString();
    case 'i':
      return v.isInteger();
    default:
      return v.isArray();
  }
}

std::string_view kindWord(char kind) {
  switch (kind) {
    case 's':
      return "string";
    case 'i':
      return "int";
    default:
      return "array";
  }
}

// Picks one of three wordings: a single argument is named by its kind, several strings become
// "strings", and a mix is listed in full, so "sii" gives "(string, int, int)".
std::string typeMessage(std::string_view fn, std::string_view kinds) {
  if (kinds.size() == 1) return ArgumentMustBe(fn, kindWord(kinds[0]));
  if (kinds.find_first_not_of('s') == std::string_view::npos) return ArgumentsMustBe(fn, "strings");
  std::string list = "(";
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) list += ", ";
    list += kindWord(kinds[i]);
  }
  list += ')';
  return ArgumentsMustBe(fn, list);
}

// The slow path of `misuse`: it repeats the checks to find out which one failed and builds the
// message. Kept out of line so that this code is not copied into every function that calls
// `misuse`.
[[gnu::noinline]] std::optional<Value> misuseAnswer(Args args, std::string_view fn,
                                                   std::string_view kinds,
                                                   std::string_view countParams) {
  // The count goes first, which also keeps args[i] in range in the loop below.
  if (args.size() != kinds.size()) return Fail(Requires(fn, kinds.size(), countParams));
  for (size_t i = 0; i < kinds.size(); ++i)
    if (!kindMatches(args[i], kinds[i])) return Fail(typeMessage(fn, kinds));
  return std::nullopt;
}

// The misuse answer for a wrong count or wrong types, or nothing when the arguments fit. Inline,
// so that a call with fitting arguments tests their kinds and nothing more.
[[gnu::always_inline]] inline std::optional<Value> misuse(Args args, std::string_view fn,
                                                         std::string_view kinds,
                                                         std::string_view countParams = {}) {
  // The kinds are read only when the count fits, since the loop indexes args by the length of
  // `kinds`. Callers pass short literals, so once inlined the loop can shrink to a few tests.
  if (args.size() == kinds.size()) [[likely]] {
    bool fits = true;
    for (size_t i = 0; i < kinds.size(); ++i) fits = fits && kindMatches(args[i], kinds[i]);
    if (fits) [[likely]] return std::nullopt;
  }
  return misuseAnswer(args, fn, kinds, countParams);
}

// The value must already be known to be a string, because the result of the cast is used without a
// test. The view borrows the string's bytes and is good only while the value lives.
std::string_view text(const Value& v) { return v.as<value::String>()->view(); }

// A text result; the argument itself when nothing changed.
Value textResult(const Value& arg, std::string_view result) {
  std::string_view original = text(arg);
  // Same size and same start means the very same bytes, as after a trim that removed nothing, and
  // needs no comparison. A result built elsewhere, such as the upper case of "ABC", is compared
  // byte by byte, but only when the sizes agree.
  if (result.size() == original.size() && (result.data() == original.data() || result == original))
    return Ok(arg);
  return Ok(value::MakeString(result));
}

// The strings of one split result. A long text cut into short pieces (its words, say) tends to
// repeat a few pieces over and over; equal short pieces then share one string, which spares an
// allocation and its memory per repeat (strings never change, so nothing can tell). A table of
// recent pieces finds them; it is set up only for long results, and dropped as soon as a stretch
// of pieces shows too few repeats to pay for the look-ups.
class PieceStrings {
 public:
  // Takes the expected number of pieces, which decides whether a table is worth having at all. It
  // is a hint for the size only: Make works for any number of calls.
  explicit PieceStrings(size_t pieces) {
    if (pieces < kMinPieces) return;
    // Doubling from 1024 keeps the size a power of two, which the index mask in `shared` depends
    // on. 3000 pieces get 4096 slots, and 16384 slots is the most however many pieces there are.
    size_t slots = kMinPieces;
    while (slots < pieces && slots < kMaxSlots) slots *= 2;
    recent_.assign(slots, nullptr);
  }

  // An empty table means the result is short or the table was dropped; either way each piece gets
  // a string from MakeString with no look-up.
  Value Make(std::string_view piece) {
    if (recent_.empty() || piece.size() > kMaxShared) return value::MakeString(piece);
    return shared(piece);
  }

 private:
  // Also the smallest table size, so it has to be a power of two, and kMaxSlots one as well.
  static constexpr size_t kMinPieces = 1024;
  static constexpr size_t kMaxSlots = 16384;
  // In bytes. Longer pieces are neither looked up nor counted as hits or misses.
  static constexpr size_t kMaxShared = 16;
  // Look-ups after which the share of repeats is judged.
  static constexpr size_t kStretch = 8192;

  // Looks in the single slot the piece hashes to. On a miss the new string takes the slot over, so
  // the table remembers recent pieces, not all of them, and a repeat may still get a string of its
  // own.
  [[gnu::noinline]] Value shared(std::string_view piece) {
    uint64_t h = base::Fnv1a64(piece);
    // The mask keeps only the low bits, so higher bits of the hash are folded into them first.
    value::String*& slot = recent_[(h ^ (h >> 29)) & (recent_.size() - 1)];
    // Different pieces can share a slot, so the text itself has to be compared.
    if (slot != nullptr && slot->view() == piece) {
      ++hits_;
      return Value(slot);
    }
    Value made = value::MakeString(piece);
    // Only the bare pointer is stored. The caller must keep the returned value for as long as this
    // object is in use, as stringArray and Fields do by adding it to their items.
    slot = made.as<value::String>();
    // Tested on misses only, so a stretch ends at the first miss that brings the total to 8192 or
    // more. Fewer than 1024 hits by then drops the table for good; otherwise both counts start
    // again and later pieces are judged afresh.
    if (++misses_ + hits_ >= kStretch) {
      // `slot` refers into the table and must not be used after this.
      if (hits_ < kStretch / 8) recent_ = {};
      hits_ = misses_ = 0;
    }
    return made;
  }

  // Not counted: the result array holds every string until the split is done.
  std::vector<value::String*> recent_;
  // Hits and misses of the current stretch, not of the whole split.
  size_t hits_ = 0;
  size_t misses_ = 0;
};

// The pieces are views into the text being split; each is turned into a string value here, so the
// result no longer depends on that text.
Value stringArray(const std::vector<std::string_view>& pieces) {
  PieceStrings make(pieces.size());
  value::ElementVector items;
  items.reserve(pieces.size());
  for (std::string_view p : pieces) items.push_back(make.Make(p));
  return Value(value::MakeRef<value::Array>(std::move(items)));
}

// Has no kinds to test, so it checks the count directly and does not go through `misuse`.
Value NewBuilder(Args args) {
  if (!args.empty()) return Fail(Requires("strings.NewBuilder", 0));
  return Ok(Value(value::MakeRef<value::StringBuilder>()));
}

// Counts bytes, not characters: "é" in UTF-8 has length 2.
Value Len(Args args) {
  if (auto bad = misuse(args, "strings.Len", "s")) return *bad;
  return Ok(Value::Integer(static_cast<int64_t>(text(args[0]).size())));
}

// A text that is already in upper case comes back as the same value, by way of textResult.
Value Upper(Args args) {
  if (auto bad = misuse(args, "strings.Upper", "s")) return *bad;
  return textResult(args[0], base::ToUpper(text(args[0])));
}

Value Lower(Args args) {
  if (auto bad = misuse(args, "strings.Lower", "s")) return *bad;
  return textResult(args[0], base::ToLower(text(args[0])));
}

// An empty substring is found at offset 0, so the answer is then true for any text.
Value Contains(Args args) {
  if (auto bad = misuse(args, "strings.Contains", "ss")) return *bad;
  return Ok(Value::Boolean(text(args[0]).find(text(args[1])) != std::string_view::npos));
}

// Shared by Replace and ReplaceN, which have checked the arguments. The count comes in as a
// parameter because Replace has no args[3]; it passes -1 to replace every instance.
Value replace(Args args, int64_t n) {
  auto out = ReplaceText(text(args[0]), text(args[1]), text(args[2]), n, kMaxResultBytes);
  // ReplaceText is given the size limit and returns nothing when it cannot deliver a result.
  if (!out) return Fail(std::string(kTooLarge));
  return textResult(args[0], *out);
}

Value Replace(Args args) {
  if (auto bad = misuse(args, "strings.Replace", "sss")) return *bad;
  return replace(args, -1);
}

Value ReplaceN(Args args) {
  if (auto bad = misuse(args, "strings.ReplaceN", "sssi")) return *bad;
  return replace(args, args[3].asInteger());
}

Value Split(Args args) {
  if (auto bad = misuse(args, "strings.Split", "ss")) return *bad;
  return Ok(stringArray(SplitText(text(args[0]), text(args[1]))));
}

// Both indices count characters. For "héllo" with 1 and 3, the loop skips "h", appends "é" and
// "l", and stops at index 3.
Value Substring(Args args) {
  if (auto bad = misuse(args, "strings.Substring", "sii")) return *bad;
  std::string_view s = text(args[0]);
  int64_t n = static_cast<int64_t>(base::RuneCount(s));
  int64_t start = args[1].asInteger();
  int64_t end = args[2].asInteger();
  // Only -1 stands for the end. It is replaced before the check, so an error shows the real end:
  // start 4 and end -1 on "abc" reports [4:3] with length 3.
  if (end == -1) end = n;
  // Together these tests give 0 <= start <= end <= n, so the loop below never decodes past the
  // last character.
  if (start < 0 || start > end || end > n) {
    return Fail("invalid rune slice bounds [" + std::to_string(start) + ":" + std::to_string(end) +
                "] with length " + std::to_string(n));
  }
  // Code points are re-encoded, so an invalid byte in the slice comes out as U+FFFD.
  std::string out;
  int64_t index = 0;
  // Characters vary in width, so the walk has to begin at the start of the text even when `start`
  // is far along; it stops at `end` without reading the rest.
  for (std::string_view rest = s; index < end; ++index) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(static_cast<size_t>(d.size));
    if (index >= start) base::AppendRune(out, d.rune);
  }
  return textResult(args[0], out);
}

// Walks the text once and counts as it goes. An index that is negative or too large matches no
// step, and by the time the walk ends n is the full length that the error message needs.
Value CharAt(Args args) {
  if (auto bad = misuse(args, "strings.CharAt", "si")) return *bad;
  std::string_view s = text(args[0]);
  int64_t i = args[1].asInteger();
  int64_t n = 0;
  for (std::string_view rest = s; !rest.empty(); ++n) {
    base::DecodedRune d = base::DecodeRune(rest);
    // The character is encoded again from its code point, so an invalid byte is returned as
    // U+FFFD, as in Substring.
    if (n == i) return Ok(value::MakeString(base::RuneToString(d.rune)));
    rest.remove_prefix(static_cast<size_t>(d.size));
  }
  return Fail("rune index out of range [" + std::to_string(i) + "] with length " +
              std::to_string(n));
}

constexpr std::string_view kNotBoundary = "byte position is not at a rune boundary";

Value ByteToRuneIndex(Args args) {
  if (auto bad = misuse(args, "strings.ByteToRuneIndex", "si")) return *bad;
  std::string_view s = text(args[0]);
  int64_t pos = args[1].asInteger();
  // The offset equal to the size is let through: it is the position just after the last character.
  if (pos < 0 || pos > static_cast<int64_t>(s.size())) {
    return Fail("byte index out of range [" + std::to_string(pos) + "] with length " +
                std::to_string(s.size()));
  }
  // No value means the offset falls inside a character. In "aéb" offset 3 is character 2, while
  // offset 2 is in the middle of "é" and fails.
  std::optional<int64_t> index = RuneIndexOfByte(s, pos);
  if (!index) return Fail(std::string(kNotBoundary));
  return Ok(Value::Integer(*index));
}

// Converts the two ends separately, for example bytes 1 to 3 of "aéb" into [1, 2]. Equal offsets
// are allowed and give an empty range; if both ends are off a boundary, the start is the one that
// fails first.
Value ByteRangeToRuneRange(Args args) {
  if (auto bad = misuse(args, "strings.ByteRangeToRuneRange", "sii")) return *bad;
  std::string_view s = text(args[0]);
  int64_t start = args[1].asInteger();
  int64_t end = args[2].asInteger();
  if (start < 0 || end < 0 || end < start || end > static_cast<int64_t>(s.size())) {
    return Fail("invalid byte slice bounds [" + std::to_string(start) + ":" + std::to_string(end) +
                "] with length " + std::to_string(s.size()));
  }
  std::optional<int64_t> first = RuneIndexOfByte(s, start);
  if (!first) return Fail(std::string(kNotBoundary));
  std::optional<int64_t> last = RuneIndexOfByte(s, end);
  if (!last) return Fail(std::string(kNotBoundary));
  return Ok(value::MakeArray({Value::Integer(*first), Value::Integer(*last)}));
}

// Reads the text as given, in base 10 and for 64 bits, without trimming it first. Every failure of
// the parser gives the same message with the text quoted in it.
Value ToInt(Args args) {
  if (auto bad = misuse(args, "strings.ToInt", "s")) return *bad;
  std::string_view s = text(args[0]);
  auto n = base::ParseInt(s, 10, 64);
  if (!n) return Fail("cannot convert '" + std::string(s) + "' to integer");
  return Ok(Value::Integer(*n));
}

// An empty prefix fits every text, and so does an empty suffix in HasSuffix.
Value HasPrefix(Args args) {
  if (auto bad = misuse(args, "strings.HasPrefix", "ss")) return *bad;
  return Ok(Value::Boolean(text(args[0]).starts_with(text(args[1]))));
}

Value HasSuffix(Args args) {
  if (auto bad = misuse(args, "strings.HasSuffix", "ss")) return *bad;
  return Ok(Value::Boolean(text(args[0]).ends_with(text(args[1]))));
}

// The offset is in bytes: "a" in "éa" is at 2. It has to go through ByteToRuneIndex before it can
// serve as an index for Substring or CharAt. An empty substring is found at 0.
Value Index(Args args) {
  if (auto bad = misuse(args, "strings.Index", "ss")) return *bad;
  size_t at = text(args[0]).find(text(args[1]));
  return Ok(Value::Integer(at == std::string_view::npos ? -1 : static_cast<int64_t>(at)));
}

// An empty substring is found at the very end, so the answer is then the length of the text in
// bytes.
Value LastIndex(Args args) {
  if (auto bad = misuse(args, "strings.LastIndex", "ss")) return *bad;
  size_t at = text(args[0]).rfind(text(args[1]));
  return Ok(Value::Integer(at == std::string_view::npos ? -1 : static_cast<int64_t>(at)));
}

// The second argument is a set of characters to strip from both ends, unlike in TrimPrefix and
// TrimSuffix, which remove it as one piece.
Value Trim(Args args) {
  if (auto bad = misuse(args, "strings.Trim", "ss")) return *bad;
  return textResult(args[0], TrimText(text(args[0]), text(args[1])));
}

Value TrimSpace(Args args) {
  if (auto bad = misuse(args, "strings.TrimSpace", "s")) return *bad;
  return textResult(args[0], base::TrimSpace(text(args[0])));
}

// Removes the prefix at most once, so "aab" without "a" is "ab". Only the view is moved; when the
// prefix is absent or empty, textResult sees the same bytes and returns the argument.
Value TrimPrefix(Args args) {
  if (auto bad = misuse(args, "strings.TrimPrefix", "ss")) return *bad;
  std::string_view s = text(args[0]);
  std::string_view prefix = text(args[1]);
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return textResult(args[0], s);
}

// The counterpart at the other end: the view keeps its start and is cut shorter, again at most
// once.
Value TrimSuffix(Args args) {
  if (auto bad = misuse(args, "strings.TrimSuffix", "ss")) return *bad;
  std::string_view s = text(args[0]);
  std::string_view suffix = text(args[1]);
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return textResult(args[0], s);
}

Value Repeat(Args args) {
  if (auto bad = misuse(args, "strings.Repeat", "si")) return *bad;
  std::string_view s = text(args[0]);
  int64_t count = args[1].asInteger();
  if (count < 0) return Fail("count must be non-negative");
  // Dividing the limit avoids a product that could overflow. With three bytes, 357913941 repeats
  // are accepted and one more fails. The test for an empty text comes first since it would divide
  // by zero, and the cast is sound because negative counts have left already.
  if (!s.empty() && static_cast<uint64_t>(count) > kMaxResultBytes / s.size())
    return Fail(std::string(kTooLarge));
  std::string out;
  // An empty text reserves nothing and skips the loop below, so even a huge count returns at once.
  out.reserve(s.size() * static_cast<size_t>(s.empty() ? 0 : count));
  for (int64_t i = 0; i < count && !s.empty(); ++i) out.append(s);
  return Ok(value::MakeString(out));
}

Value Count(Args args) {
  if (auto bad = misuse(args, "strings.Count", "ss")) return *bad;
  return Ok(Value::Integer(static_cast<int64_t>(CountOf(text(args[0]), text(args[1])))));
}

// Works in two passes over the items: the first checks that each is a string and adds up the
// sizes, the second copies. No output is allocated until the whole array has passed.
Value Join(Args args) {
  if (auto bad = misuse(args, "strings.Join", "as", "array, separator")) return *bad;
  value::ElementsView items(*args[0].as<value::Array>());
  std::string_view sep = text(args[1]);
  // Measured first, then written once into a string of that size.
  size_t n = items.size();
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto* item = items[i].as<value::String>();
    // The second pass reads the items through `text`, which does not check, and so relies on this
    // test.
    if (!item) return Fail(RequiresType("strings.Join", "array of strings"));
    total += item->size();
  }
  if (n > 1) {
    // Compares by division so that the product below cannot wrap round and yield a string too
    // small for the copying. n > 1 also rules out division by zero. Such a size could not be
    // allocated anyway, hence the allocation error.
    if (sep.size() > (SIZE_MAX - total) / (n - 1)) throw std::bad_alloc();
    total += sep.size() * (n - 1);
  }
  if (total <= 1) {
    // The empty and one-byte results are shared strings.
    std::string_view only;
    // At most one byte in all, so at most one item is not empty and the first such item is the
    // whole result.
    for (size_t i = 0; i < n && only.empty(); ++i) only = text(items[i]);
    // When all items are empty, the one byte can only come from the separator: two empty items
    // joined with "," give ",". No items, or a single empty one, give "".
    return Ok(value::MakeString(only.empty() && n > 1 ? sep : only));
  }
  // The new string starts with undefined bytes, so the loop must write exactly `total` of them
  // before it is handed out. It may be written to here because nothing else refers to it yet.
  value::Ref<value::String> out = value::String::MakeUninitialized(total);
  char* p = out->mutableData();
  for (size_t i = 0; i < n; ++i) {
    // The separator goes before each item but the first, which makes the n - 1 that were measured.
    // Empty views are skipped because their data pointer may be null, which memcpy does not allow
    // even for zero bytes.
    if (i > 0 && !sep.empty()) {
      std::memcpy(p, sep.data(), sep.size());
      p += sep.size();
    }
    std::string_view piece = text(items[i]);
    if (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  return Ok(Value(std::move(out)));
}

Value Fields(Args args) {
  if (auto bad = misuse(args, "strings.Fields", "s")) return *bad;
  // Counted first, so the result is made at its exact size without a list of pieces in between.
  std::string_view s = text(args[0]);
  // Also tells PieceStrings whether a table pays. The count has to agree with what NextField
  // finds, because it alone ends the loop below.
  size_t count = base::CountFields(s);
  PieceStrings make(count);
  value::ElementVector items;
  items.reserve(count);
  // NextField moves `pos` past the field it returns, so each call goes on from the one before, and
  // none is made after the last field.
  for (size_t pos = 0; items.size() < count;) items.push_back(make.Make(base::NextField(s, pos)));
  return Ok(Value(value::MakeRef<value::Array>(std::move(items))));
}

Value EqualFold(Args args) {
  if (auto bad = misuse(args, "strings.EqualFold", "ss")) return *bad;
  return Ok(Value::Boolean(base::EqualFold(text(args[0]), text(args[1]))));
}

// The bytes compare as unsigned values and a text sorts after its own prefix, so "ab" against
// "abc" gives -1.
Value Compare(Args args) {
  if (auto bad = misuse(args, "strings.Compare", "ss")) return *bad;
  int c = text(args[0]).compare(text(args[1]));
  // The library promises only the sign of the result, so it is brought down to -1, 0 or 1.
  return Ok(Value::Integer(c < 0 ? -1 : c > 0 ? 1 : 0));
}

// ---- String builder methods: the builder comes first ---------------------------------------

Value WriteString(Args args) {
  // The builder is args[0], so two arguments here are one in the script's call, which is how the
  // message counts them.
  if (args.size() != 2) return Fail("builder.WriteString requires 1 argument (string)");
  auto* builder = args[0].as<value::StringBuilder>();
  if (!builder) return Fail("invalid receiver type for builder.WriteString");
  const auto* s = args[1].as<value::String>();
  // Tested before the append, so a failed call leaves the builder as it was.
  if (!s) return Fail(ArgumentMustBe("WriteString", "string"));
  builder->Append(s->view());
  // The result is the number of bytes appended by this call, not the length of the whole text.
  return Ok(Value::Integer(static_cast<int64_t>(s->size())));
}

// Reads the builder through a const pointer, so asking for the text does not end or empty it and
// writing can go on.
Value BuilderString(Args args) {
  if (args.size() != 1) return Fail("builder.String requires no arguments");
  const auto* builder = args[0].as<value::StringBuilder>();
  if (!builder) return Fail("invalid receiver type for builder.String");
  return Ok(builder->Text());
}

// Runs once, from the static in BuilderMethods. The functions added here get the builder as their
// first argument, ahead of the ones the script writes.
value::MethodTable* makeBuilderMethods() {
  // Lives for the process: the method-table registry keeps a pointer to it.
  auto* table = new value::MethodTable();
  table->Add("WriteString", value::MakeRef<value::BuiltinFunction>(
                                "WriteString",
                                Help("WriteString", "appends a string to the builder.")
                                    .Syntax("builder.WriteString(s string) (int, error)"),
                                WriteString));
  table->Add("String", value::MakeRef<value::BuiltinFunction>(
                           "String",
                           Help("String", "returns everything written to the builder so far.")
                               .Syntax("builder.String() (string, error)"),
                           BuilderString));
  return table;
}

// The short form for functions whose help is a summary and a syntax line; entries with parameters,
// examples or a closing remark build their Help directly.
std::string fullHelp(std::string_view name, std::string_view summary, std::string_view syntax) {
  return Help(name, summary).Syntax(syntax);
}

}  // namespace

// The static is set up once, even when several threads arrive together, so the registry and
// BuilderWriteString work with the same table.
const value::MethodTable& BuilderMethods() {
  static const value::MethodTable* table = makeBuilderMethods();
  return *table;
}

// Looks the method up once and keeps the pointer, which stays good because the table is never
// freed. The name must match the one given in makeBuilderMethods.
const value::BuiltinFunction* BuilderWriteString() {
  static const value::BuiltinFunction* const fn = BuilderMethods().Find("WriteString");
  return fn;
}

value::Ref<value::Module> Module() {
  static std::once_flag registered;
  // Module may be called more than once, but the method table is registered a single time per
  // process. A caller arriving during the registration waits for it, so the builder's methods are
  // in place before any module is returned.
  std::call_once(registered, [] {
    value::RegisterMethodTable(value::ObjectKind::kStringBuilder, "STRING_BUILDER", "StringBuilder",
                               &BuilderMethods());
  });
  // Each entry is the script name, its help and its function. Error messages use the "strings."
  // names written inside the functions, so a rename has to be made in both places.
  return MakeModule(
      "strings",
      {
          {"NewBuilder",
           fullHelp("NewBuilder", "creates a new, empty string builder.",
                    "strings.NewBuilder() (builder, error)"),
           NewBuilder},
          {"Len",
           Help("Len", "returns the length of a string in bytes.")
               .Syntax("strings.Len(s string) (int, error)")
               .Section("Parameters", {"s string - the string to measure"})
               .Section("Returns", {"int - the number of bytes in s", kErrorReturnLine})
               .Section("Example", {"n, _ := strings.Len(\"hello\") // 5"}),
           Len},
          {"Upper",
           Help("Upper", "returns the string with every letter in upper case.")
               .Syntax("strings.Upper(s string) (string, error)")
               .Section("Parameters", {"s string - the string to convert"})
               .Section("Returns", {"string - the upper-case string", kErrorReturnLine})
               .Section("Example", {"s, _ := strings.Upper(\"hello\") // \"HELLO\""}),
           Upper},
          {"Lower",
           Help("Lower", "returns the string with every letter in lower case.")
               .Syntax("strings.Lower(s string) (string, error)")
               .Section("Parameters", {"s string - the string to convert"})
               .Section("Returns", {"string - the lower-case string", kErrorReturnLine})
               .Section("Example", {"s, _ := strings.Lower(\"HELLO\") // \"hello\""}),
           Lower},
          {"Contains",
           Help("Contains", "reports whether a substring occurs in a string.")
               .Syntax("strings.Contains(s string, substr string) (boolean, error)")
               .Section("Parameters",
                        {"s string - the string to search", "substr string - the text to find"})
               .Section("Returns", {"boolean - true if substr occurs in s", kErrorReturnLine})
               .Section("Example", {"ok, _ := strings.Contains(\"seafood\", \"foo\") // true"}),
           Contains},
          {"Replace",
           Help("Replace", "replaces every instance of one substring with another.")
               .Syntax("strings.Replace(s string, old string, new string) (string, error)")
               .Section("Parameters",
                        {"s string - the original string", "old string - the text to replace",
                         "new string - the replacement"})
               .Section("Returns", {"string - the string with replacements", kErrorReturnLine})
               .Section("Example", {"s, _ := strings.Replace(\"foo bar foo\", \"foo\", \"baz\")"}),
           Replace},
          {"Split",
           Help("Split", "splits a string into the pieces between separators.")
               .Syntax("strings.Split(s string, sep string) (array, error)")
               .Section("Parameters",
                        {"s string - the string to split", "sep string - the separator"})
               .Section("Returns", {"array - the pieces", kErrorReturnLine})
               .Section("Example", {"parts, _ := strings.Split(\"a,b,c\", \",\")"}),
           Split},
          {"Substring",
           Help("Substring", "returns the characters from start up to end, excluded.")
               .Syntax("strings.Substring(s string, start int, end int) (string, error)")
               .Closing("Indices count characters, not bytes; an end of -1 means the end of s."),
           Substring},
          {"CharAt",
           fullHelp("CharAt", "returns the character at a character index.",
                    "strings.CharAt(s string, i int) (string, error)"),
           CharAt},
          {"ByteToRuneIndex",
           fullHelp("ByteToRuneIndex", "converts a byte offset into a character index.",
                    "strings.ByteToRuneIndex(s string, bytePos int) (int, error)"),
           ByteToRuneIndex},
          {"ByteRangeToRuneRange",
           Help("ByteRangeToRuneRange", "converts a range of byte offsets into character indices.")
               .Syntax("strings.ByteRangeToRuneRange(s string, startByte int, endByte int) "
                       "(array, error)")
               .Closing("Both offsets must fall on character boundaries."),
           ByteRangeToRuneRange},
          {"ToInt",
           Help("ToInt", "parses a decimal integer.")
               .Syntax("strings.ToInt(s string) (int, error)")
               .Section("Parameters", {"s string - an optional sign followed by decimal digits"})
               .Section("Returns", {"int - the parsed integer", kErrorReturnLine})
               .Section("Example", {"n, err := strings.ToInt(\"123\")"}),
           ToInt},
          {"HasPrefix",
           fullHelp("HasPrefix", "reports whether a string begins with a prefix.",
                    "strings.HasPrefix(s string, prefix string) (boolean, error)"),
           HasPrefix},
          {"HasSuffix",
           fullHelp("HasSuffix", "reports whether a string ends with a suffix.",
                    "strings.HasSuffix(s string, suffix string) (boolean, error)"),
           HasSuffix},
          {"Index",
           fullHelp("Index", "returns the byte offset of the first instance of a substring, or -1.",
                    "strings.Index(s string, substr string) (int, error)"),
           Index},
          {"LastIndex",
           fullHelp("LastIndex",
                    "returns the byte offset of the last instance of a substring, or -1.",
                    "strings.LastIndex(s string, substr string) (int, error)"),
           LastIndex},
          {"Trim",
           fullHelp("Trim", "removes the leading and trailing characters found in a cutset.",
                    "strings.Trim(s string, cutset string) (string, error)"),
           Trim},
          {"TrimSpace",
           fullHelp("TrimSpace", "removes leading and trailing white space.",
                    "strings.TrimSpace(s string) (string, error)"),
           TrimSpace},
          {"TrimPrefix",
           fullHelp("TrimPrefix", "removes a prefix once, if the string begins with it.",
                    "strings.TrimPrefix(s string, prefix string) (string, error)"),
           TrimPrefix},
          {"TrimSuffix",
           fullHelp("TrimSuffix", "removes a suffix once, if the string ends with it.",
                    "strings.TrimSuffix(s string, suffix string) (string, error)"),
           TrimSuffix},
          {"Repeat",
           fullHelp("Repeat", "returns a string repeated count times.",
                    "strings.Repeat(s string, count int) (string, error)"),
           Repeat},
          {"Count",
           fullHelp("Count", "counts the non-overlapping instances of a substring.",
                    "strings.Count(s string, substr string) (int, error)"),
           Count},
          {"Join",
           fullHelp("Join", "joins an array of strings with a separator.",
                    "strings.Join(arr array, sep string) (string, error)"),
           Join},
          {"Fields",
           fullHelp("Fields", "splits a string around runs of white space.",
                    "strings.Fields(s string) (array, error)"),
           Fields},
          {"ReplaceN",
           fullHelp("ReplaceN", "replaces the first n instances of one substring with another.",
                    "strings.ReplaceN(s string, old string, new string, n int) (string, error)"),
           ReplaceN},
          {"EqualFold",
           fullHelp("EqualFold", "reports whether two strings are equal ignoring case.",
                    "strings.EqualFold(s string, t string) (boolean, error)"),
           EqualFold},
          {"Compare",
           fullHelp("Compare", "compares two strings byte by byte, giving -1, 0 or 1.",
                    "strings.Compare(a string, b string) (int, error)"),
           Compare},
      });
}

}  // namespace morvith::stdlib::modules::strings
