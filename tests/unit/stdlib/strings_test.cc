/*
 * Runs the strings module's functions by name against tables of arguments and printed (value,
 * error) tuples, with separate tests where the text alone can't show the point: shared pieces,
 * unchanged arguments and the builder. Searches and Len work in bytes, while Substring and CharAt
 * count code points, and two functions convert between the two. Ill-formed UTF-8 is covered
 * throughout, as some functions keep a bad byte and others turn it into U+FFFD. Builder methods
 * are not module functions, so they are found through the method table and called with the builder
 * as first argument.
 */
#include "stdlib/modules/strings/strings.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "module_test_support.h"
#include "value/method_table.h"
#include "value/string_builder.h"
#include "value/value.h"

namespace morvith::stdlib::modules::strings {
namespace {

using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Prints each result with Show and compares it with the row, error text included.
void Check(const std::vector<Row>& rows) { ExpectRows(rows, Call, Show); }

// In "héllo" é takes bytes 1 and 2, so the first l is at 3, the second at 4, and the length is 6.
// Searching for an empty text finds offset 0 from the left and the length, 6, from the right.
// Count does not overlap its matches: "aaaa" holds "aa" twice, not three times.
TEST(StringsModuleTest, ByteMeasuresAndSearches) {
  Check({
      {"Len", {S("héllo")}, "(6, None)"},
      {"Len", {S("")}, "(0, None)"},
      {"Contains", {S("seafood"), S("foo")}, "(true, None)"},
      {"Contains", {S("abc"), S("")}, "(true, None)"},
      {"Index", {S("héllo"), S("l")}, "(3, None)"},
      {"Index", {S("abc"), S("z")}, "(-1, None)"},
      {"Index", {S("héllo"), S("")}, "(0, None)"},
      {"LastIndex", {S("héllo"), S("l")}, "(4, None)"},
      {"LastIndex", {S("héllo"), S("")}, "(6, None)"},
      {"Count", {S("cheese"), S("e")}, "(3, None)"},
      {"Count", {S("aaaa"), S("aa")}, "(2, None)"},
      {"Count", {S("héllo"), S("")}, "(6, None)"},  // code points plus one
      {"HasPrefix", {S("golang"), S("go")}, "(true, None)"},
      {"HasSuffix", {S("golang"), S("go")}, "(false, None)"},
      {"Compare", {S("a"), S("b")}, "(-1, None)"},
      {"Compare", {S("b"), S("a")}, "(1, None)"},
      {"Compare", {S("ab"), S("ab")}, "(0, None)"},
      {"Compare", {S("ab"), S("abc")}, "(-1, None)"},
      {"Compare", {S("\xff"), S("a")}, "(1, None)"},  // bytes compare unsigned
  });
}

// Mapping goes one code point at a time and without context, so the last Σ of a word becomes σ,
// not ς. EqualFold still treats σ and ς as equal. Changing case rewrites a bad byte: "a\xff" comes
// back with U+FFFD, which is longer than the byte it stands for.
TEST(StringsModuleTest, CaseMappingAndFolding) {
  Check({
      {"Upper", {S("héllo wörld")}, "(\"HÉLLO WÖRLD\", None)"},
      {"Lower", {S("ÀÉÎ ΣΑΣ")}, "(\"àéî σασ\", None)"},
      // Simple mapping only: ß has no one-to-one upper case.
      {"Upper", {S("straße")}, "(\"STRAßE\", None)"},
      {"Upper", {S("a\xff")}, "(\"A\uFFFD\", None)"},
      {"Lower", {S("ABC123")}, "(\"abc123\", None)"},
      {"EqualFold", {S("Go"), S("GO")}, "(true, None)"},
      {"EqualFold", {S("σ"), S("ς")}, "(true, None)"},
      {"EqualFold", {S("a"), S("b")}, "(false, None)"},
  });
}

// Matches are taken from the left without overlap, so replacing "aa" in "aaa" leaves the last a.
// An empty search text matches before each character and at the end; with a limit of 2, "abc"
// becomes "-a-bc". A limit of 0 changes nothing and a negative one means no limit. Join puts a
// separator on both sides of an empty element, hence the two arrows between é and b. Fields also
// splits at the no-break space U+00A0.
TEST(StringsModuleTest, ReplaceSplitJoinFields) {
  Check({
      {"Replace", {S("foo bar foo"), S("foo"), S("baz")}, "(\"baz bar baz\", None)"},
      {"Replace", {S("aaa"), S("aa"), S("b")}, "(\"ba\", None)"},
      {"Replace", {S("hé"), S(""), S("-")}, "(\"-h-é-\", None)"},
      {"ReplaceN", {S("foo bar foo"), S("foo"), S("baz"), I(1)}, "(\"baz bar foo\", None)"},
      {"ReplaceN", {S("foo bar foo"), S("foo"), S("baz"), I(0)}, "(\"foo bar foo\", None)"},
      {"ReplaceN", {S("foo foo"), S("foo"), S("x"), I(-1)}, "(\"x x\", None)"},
      {"ReplaceN", {S("abc"), S(""), S("-"), I(2)}, "(\"-a-bc\", None)"},
      {"Split", {S("a,b,c"), S(",")}, "([\"a\", \"b\", \"c\"], None)"},
      {"Split", {S(""), S(",")}, "([\"\"], None)"},
      {"Split", {S(",a,"), S(",")}, "([\"\", \"a\", \"\"], None)"},
      {"Split", {S("aé"), S("")}, "([\"a\", \"é\"], None)"},
      // An invalid byte is a piece of its own, unchanged.
      {"Split", {S("a\xffz"), S("")}, "([\"a\", \"\\xff\", \"z\"], None)"},
      {"Split", {S(""), S("")}, "([], None)"},
      {"Join", {value::MakeArray({S("a"), S("b")}), S("-")}, "(\"a-b\", None)"},
      {"Join", {value::MakeArray({}), S("-")}, "(\"\", None)"},
      {"Join", {value::MakeArray({S("ab")}), S("-")}, "(\"ab\", None)"},
      {"Join", {value::MakeArray({S(""), S("")}), S("-")}, "(\"-\", None)"},
      {"Join", {value::MakeArray({S(""), S("x"), S("")}), S("")}, "(\"x\", None)"},
      {"Join", {value::MakeArray({S(""), S(""), S("")}), S("")}, "(\"\", None)"},
      {"Join", {value::MakeArray({S("é"), S(""), S("b")}), S("→")}, "(\"é→→b\", None)"},
      {"Join",
       {value::MakeArray({S("a"), I(1)}), S("-")},
       "(None, !strings.Join requires array of strings)"},
      {"Join", {S("a"), S("-")}, "(None, !arguments to strings.Join must be (array, string))"},
      {"Join", {S("a")}, "(None, !strings.Join requires exactly two arguments (array, separator))"},
      {"Fields", {S("  a b\t\u00a0c\n")}, "([\"a\", \"b\", \"c\"], None)"},
      {"Fields", {S(" \t ")}, "([], None)"},
  });
}

// Long results of short, repeating pieces share strings between equal pieces; every piece must
// still come out as its own text, also where the sharing starts, gives up, or cannot apply (long
// pieces, pieces after a stretch without repeats).
TEST(StringsModuleTest, LongSplitResultsKeepEveryPiece) {
  // Takes the array out of the (value, error) tuple and returns pointers to its strings, so a test
  // can compare the text and also ask whether two pieces are one object. The pointers don't own
  // the strings: the result must be held in a variable, as fields and split are, for as long as
  // they are used.
  auto pieces = [](const Value& result) {
    const Value& array = (*result.as<value::Tuple>())[0];
    std::vector<const value::String*> out;
    for (const Value& v : array.as<value::Array>()->Elements())
      out.push_back(v.as<value::String>());
    return out;
  };
  // One round of the seven words makes eight pieces, because the fifth word contains a space. The
  // second round therefore starts at piece 8, which is why pieces 0 and 8, and 1 and 9, are
  // compared below.
  const std::vector<std::string> words = {
      "alpha", "b", "\u00e9t\u00e9", "alpha", "a piece-longer-than-sixteen-bytes", "b7", "w12"};
  // The gaps vary in length and include a two-byte space and a run of several blanks; none of them
  // may leave an empty piece.
  const std::vector<std::string> gaps = {" ", "\t", "\u00a0", "\n  "};
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 6000; ++i) {
    const std::string& w = words[i % words.size()];
    text += w + gaps[i % gaps.size()];
    // The word is split again for the expected list, so the one with a space counts as "a" and the
    // long rest.
    for (std::string_view f : base::Fields(w)) want.emplace_back(f);
  }
  Value fields = Call("Fields", {S(text)});
  std::vector<const value::String*> got = pieces(fields);
  ASSERT_EQ(got.size(), want.size());
  // Stops at the first wrong piece; going on would print thousands of failures after a single
  // shift.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i]->view(), want[i]) << i;
  EXPECT_EQ(got[0], got[8]);  // "alpha" of the first and of the second round
  EXPECT_EQ(got[1], got[9]);

  // Split: a stretch of distinct pieces first, so the table of recent pieces is given up, then
  // repeats, then long ones.
  std::string csv;
  want.clear();
  for (int i = 0; i < 20000; ++i) {
    // Three stretches: 10000 different pieces, then 5000 times "x", then long ones that repeat
    // every third time. "long piece number 0" has 19 bytes.
    std::string p = i < 10000   ? "d" + std::to_string(i)
                    : i < 15000 ? "x"
                                : "long piece number " + std::to_string(i % 3);
    // The comma goes before all pieces but the first, so the text doesn't end in a separator that
    // would add an empty piece.
    csv += (i > 0 ? "," : "") + p;
    want.push_back(p);
  }
  Value split = Call("Split", {S(csv), S(",")});
  got = pieces(split);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i]->view(), want[i]) << i;
}

// The second argument of Trim is a set of characters, not a prefix: "xy" removes x and y in
// whatever order they stand at the ends. An empty set removes nothing, not even blanks. A set
// holding U+FFFD, written here as its three bytes, also strips ill-formed bytes. TrimPrefix and
// TrimSuffix remove the given text once, so "aab" without "a" is "ab".
TEST(StringsModuleTest, Trimming) {
  Check({
      {"Trim", {S("xxhixyx"), S("xy")}, "(\"hi\", None)"},
      {"Trim", {S("¡¡hé!!"), S("!¡")}, "(\"hé\", None)"},
      {"Trim", {S(" a "), S("")}, "(\" a \", None)"},
      {"Trim",
       {S("\xff"
          "a"
          "\xff"),
        S("\xef\xbf\xbd")},
       "(\"a\", None)"},
      {"TrimSpace", {S("\u2003 hi \n")}, "(\"hi\", None)"},
      {"TrimPrefix", {S("prefix-x"), S("prefix-")}, "(\"x\", None)"},
      {"TrimPrefix", {S("aab"), S("a")}, "(\"ab\", None)"},
      {"TrimSuffix", {S("a.go.go"), S(".go")}, "(\"a.go\", None)"},
      {"TrimSuffix", {S("a"), S("b")}, "(\"a\", None)"},
  });
}

// Substring takes a start and an exclusive end, where -1 means the end of the text; other negative
// ends are refused. The -1 is replaced before the bounds are checked, so a start of 5 in "abc" is
// reported as [5:3]. CharAt has no such meaning for -1. A byte position equal to the length is
// valid and gives the number of characters, 5 for "héllo", whereas 2 falls inside é and is an
// error. Ill-formed bytes count as one character each.
TEST(StringsModuleTest, CodePointIndexing) {
  Check({
      {"Substring", {S("héllo"), I(1), I(2)}, "(\"é\", None)"},
      {"Substring", {S("héllo"), I(2), I(-1)}, "(\"llo\", None)"},
      {"Substring", {S("héllo"), I(0), I(0)}, "(\"\", None)"},
      {"Substring",
       {S("héllo"), I(0), I(-2)},
       "(None, !invalid rune slice bounds [0:-2] with length 5)"},
      {"Substring",
       {S("abc"), I(5), I(-1)},
       "(None, !invalid rune slice bounds [5:3] with length 3)"},
      {"Substring",
       {S("abc"), I(2), I(1)},
       "(None, !invalid rune slice bounds [2:1] with length 3)"},
      {"Substring", {S("a\xff"), I(1), I(2)}, "(\"\uFFFD\", None)"},
      {"CharAt", {S("héllo"), I(4)}, "(\"o\", None)"},
      {"CharAt", {S("héllo"), I(1)}, "(\"é\", None)"},
      {"CharAt", {S("héllo"), I(5)}, "(None, !rune index out of range [5] with length 5)"},
      {"CharAt", {S("abc"), I(-1)}, "(None, !rune index out of range [-1] with length 3)"},
      {"ByteToRuneIndex", {S("héllo"), I(3)}, "(2, None)"},
      {"ByteToRuneIndex", {S("héllo"), I(0)}, "(0, None)"},
      {"ByteToRuneIndex", {S("héllo"), I(6)}, "(5, None)"},
      {"ByteToRuneIndex", {S("héllo"), I(2)}, "(None, !byte position is not at a rune boundary)"},
      {"ByteToRuneIndex", {S("héllo"), I(7)}, "(None, !byte index out of range [7] with length 6)"},
      {"ByteToRuneIndex",
       {S("héllo"), I(-1)},
       "(None, !byte index out of range [-1] with length 6)"},
      {"ByteToRuneIndex", {S("\xff\xffz"), I(2)}, "(2, None)"},
      {"ByteRangeToRuneRange", {S("héllo"), I(0), I(3)}, "([0, 2], None)"},
      {"ByteRangeToRuneRange", {S("héllo"), I(3), I(6)}, "([2, 5], None)"},
      {"ByteRangeToRuneRange",
       {S("héllo"), I(3), I(1)},
       "(None, !invalid byte slice bounds [3:1] with length 6)"},
      {"ByteRangeToRuneRange",
       {S("héllo"), I(0), I(9)},
       "(None, !invalid byte slice bounds [0:9] with length 6)"},
      {"ByteRangeToRuneRange",
       {S("héllo"), I(2), I(3)},
       "(None, !byte position is not at a rune boundary)"},
  });
}

// ToInt takes an optional sign and decimal digits that fill the whole text; blanks, a fraction, a
// base prefix or underscores make it fail. The lowest 64-bit number is accepted, and one above the
// highest is refused rather than wrapped or clamped. Repeat with an empty text stays empty for a
// large count, while "ab" repeated INT64_MAX times is refused before its length can overflow.
TEST(StringsModuleTest, ToIntAndRepeat) {
  Check({
      {"ToInt", {S("123")}, "(123, None)"},
      {"ToInt", {S("+7")}, "(7, None)"},
      {"ToInt", {S("-9223372036854775808")}, "(-9223372036854775808, None)"},
      {"ToInt", {S(" 7")}, "(None, !cannot convert ' 7' to integer)"},
      {"ToInt", {S("7.0")}, "(None, !cannot convert '7.0' to integer)"},
      {"ToInt", {S("0x10")}, "(None, !cannot convert '0x10' to integer)"},
      {"ToInt", {S("1_000")}, "(None, !cannot convert '1_000' to integer)"},
      {"ToInt",
       {S("9223372036854775808")},
       "(None, !cannot convert '9223372036854775808' to integer)"},
      {"ToInt", {S("")}, "(None, !cannot convert '' to integer)"},
      {"Repeat", {S("ab"), I(3)}, "(\"ababab\", None)"},
      {"Repeat", {S("ab"), I(0)}, "(\"\", None)"},
      {"Repeat", {S(""), I(1000000)}, "(\"\", None)"},
      {"Repeat", {S("ab"), I(-1)}, "(None, !count must be non-negative)"},
      {"Repeat", {S("ab"), I(INT64_MAX)}, "(None, !result too large)"},
      // Replacing would build a text of 2 GiB: refused before anything is built.
      {"Replace",
       {S(std::string(1024, 'a')), S("a"), S(std::string(size_t{2} << 20, 'b'))},
       "(None, !result too large)"},
  });
}

// The Repeat row has a wrong type and a negative count together, and the message about types wins.
// ReplaceN with four strings has the right count, so it is answered with the type message too.
TEST(StringsModuleTest, ArgumentMisuse) {
  // The count is checked before the types, and every type before any value.
  Check({
      {"Len", {}, "(None, !strings.Len requires exactly one argument)"},
      {"Len", {I(1), I(2)}, "(None, !strings.Len requires exactly one argument)"},
      {"Len", {I(1)}, "(None, !argument to strings.Len must be string)"},
      {"Contains", {S("a")}, "(None, !strings.Contains requires exactly two arguments)"},
      {"Contains", {S("a"), I(1)}, "(None, !arguments to strings.Contains must be strings)"},
      {"Replace", {S("a"), S("b")}, "(None, !strings.Replace requires exactly three arguments)"},
      {"ReplaceN",
       {S("a"), S("b"), S("c"), S("d")},
       "(None, !arguments to strings.ReplaceN must be (string, string, string, int))"},
      {"ReplaceN", {S("a")}, "(None, !strings.ReplaceN requires exactly four arguments)"},
      {"Substring",
       {S("a"), I(0), Value::Float(1)},
       "(None, !arguments to strings.Substring must be (string, int, int))"},
      {"CharAt", {S("a"), S("0")}, "(None, !arguments to strings.CharAt must be (string, int))"},
      {"Repeat", {I(-1), I(-1)}, "(None, !arguments to strings.Repeat must be (string, int))"},
      {"NewBuilder", {I(1)}, "(None, !strings.NewBuilder requires no arguments)"},
      {"ToInt", {I(5)}, "(None, !argument to strings.ToInt must be string)"},
  });
}

TEST(StringsModuleTest, UnchangedTextIsTheArgumentItself) {
  Value s = S("plain");
  // The text is already trimmed and in lower case, so neither function has anything to change.
  // Comparing the text would not be enough: identical demands the argument itself, not an equal
  // string built anew.
  for (std::string_view fn : {"TrimSpace", "Lower"}) {
    Value t = Call(fn, {s});
    EXPECT_TRUE((*t.as<value::Tuple>())[0].identical(s)) << fn;
  }
  // The same holds for Replace when the search text doesn't occur.
  Value t = Call("Replace", {s, S("zz"), S("y")});
  EXPECT_TRUE((*t.as<value::Tuple>())[0].identical(s));
}

TEST(StringsModuleTest, BuilderMethods) {
  Value created = Call("NewBuilder", {});
  Value b = (*created.as<value::Tuple>())[0];
  ASSERT_EQ(b.Type(), "STRING_BUILDER");

  // Engines dispatch builder methods through the registered table.
  const value::BuiltinFunction* write = value::FindMethod(b, "WriteString");
  // The receiver is passed as the first argument but left out of the messages: WriteString
  // "requires 1 argument" and is called with two values.
  const value::BuiltinFunction* str = value::FindMethod(b, "String");
  ASSERT_NE(write, nullptr);
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(value::MethodsFor(b)->displayName, "StringBuilder");
  auto call = [](const value::BuiltinFunction* f, std::vector<Value> args) {
    return Show(f->Call(args));
  };
  // WriteString answers the bytes added by this call, not the total: 3 for "hé", then 1 for "!",
  // which makes the length 4 that Inspect shows.
  EXPECT_EQ(call(write, {b, S("hé")}), "(3, None)");
  EXPECT_EQ(call(str, {b}), "(\"hé\", None)");
  EXPECT_EQ(call(str, {b}), "(\"hé\", None)");  // reading keeps the content
  EXPECT_EQ(call(write, {b, S("!")}), "(1, None)");
  EXPECT_EQ(b.Inspect(), "[StringBuilder len=4]");

  EXPECT_EQ(call(write, {b}), "(None, !builder.WriteString requires 1 argument (string))");
  EXPECT_EQ(call(write, {S("x"), S("y")}),
            "(None, !invalid receiver type for builder.WriteString)");
  EXPECT_EQ(call(write, {b, I(1)}), "(None, !argument to WriteString must be string)");
  EXPECT_EQ(call(str, {b, I(1)}), "(None, !builder.String requires no arguments)");
  EXPECT_EQ(call(str, {S("x")}), "(None, !invalid receiver type for builder.String)");
  // The refused calls above must have left the content as it was.
  EXPECT_EQ(call(str, {b}), "(\"hé!\", None)");
}

TEST(StringsModuleTest, TableHasEveryFunctionWithItsSyntaxLine) {
  // A sample only; the full set of names is checked by count and by the loop at the end.
  const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {"NewBuilder", "strings.NewBuilder() (builder, error)"},
      {"Len", "strings.Len(s string) (int, error)"},
      {"Join", "strings.Join(arr array, sep string) (string, error)"},
      {"ByteRangeToRuneRange",
       "strings.ByteRangeToRuneRange(s string, startByte int, endByte int) (array, error)"},
      {"Compare", "strings.Compare(a string, b string) (int, error)"},
  };
  EXPECT_EQ(ModuleOf<Module>().Name(), "strings");
  EXPECT_EQ(ModuleOf<Module>().Functions().size(), 27u);
  for (const auto& [fn, syntax] : rows) {
    const value::BuiltinFunction* f = ModuleOf<Module>().Functions().Find(fn);
    ASSERT_NE(f, nullptr) << fn;
    // Looks for the syntax part inside the doc text, so the wording of the description can change
    // without touching this test.
    EXPECT_NE(f->Doc().find("\n\nSyntax:\n  " + std::string(syntax)), std::string::npos) << fn;
  }
  for (const auto& [name, fn] : ModuleOf<Module>().Functions().entries())
    EXPECT_EQ(fn->Name(), name);
}

}  // namespace
}  // namespace morvith::stdlib::modules::strings
