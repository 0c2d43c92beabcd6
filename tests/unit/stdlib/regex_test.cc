/*
 * Runs the regex module's functions by name against tables of arguments and printed results, then
 * tests the cache of compiled patterns directly. Results are (value, error) tuples, so a bad
 * pattern or a wrong call shows as None followed by the message. The tables pin down
 * leftmost-first matching, byte offsets, empty matches, ill-formed UTF-8 and the wording of
 * errors. The last test goes below the module, using CachedPattern and Matcher from several
 * threads at once.
 */
#include "stdlib/modules/regex/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "module_test_support.h"
#include "stdlib/modules/regex/matcher.h"
#include "stdlib/modules/regex/pattern.h"
#include "value/value.h"

namespace morvith::stdlib::modules::regex {
namespace {

using namespace test_support;

// Has the shape ExpectRows wants: it takes the function name and the arguments of a row, and the
// result is printed by Show.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// For FindAllString, -1 means no limit, 0 gives an empty array and a positive number caps the
// count. With a* on "baaac" the matches are the empty one at 0, "aaa" at 1 to 4 and the empty one
// at 5; the empty match at 4 is not reported, because it touches the end of "aaa". An empty
// pattern matches before each character and at the end, so "abc" gives four results and "é" two,
// not three.
TEST(RegexModuleTest, Searches) {
  // In "aé" the bytes of é are at 1 and 2 and are no word characters to \B. Position 1 is
  // therefore a boundary, position 2 lies inside a character, and 3, the end, is the first place
  // where \B can match. In "aéb" that leaves nothing, since b makes 3 and 4 boundaries too.
  // Elsewhere in the table, \d takes ASCII digits only, and a{,2} is literal text because it has
  // no lower bound.
  std::vector<Row> rows = {
      {"Match", {S("b+"), S("abbc")}, "(true, None)"},
      {"Match", {S("^b"), S("abc")}, "(false, None)"},
      {"FindString", {S("b+"), S("abbc")}, R"(("bb", None))"},
      // No match and an empty match both give "": only the index form tells them apart.
      {"FindString", {S("z"), S("abc")}, R"(("", None))"},
      {"FindString", {S("x*"), S("abc")}, R"(("", None))"},
      {"FindStringIndex", {S("x*"), S("abc")}, "([0, 0], None)"},
      {"FindStringIndex", {S("z"), S("abc")}, "([-1, -1], None)"},
      {"FindStringIndex", {S("b"), S("abc")}, "([1, 2], None)"},
      // Offsets count bytes.
      {"FindStringIndex", {S("a"), S("éa")}, "([2, 3], None)"},
      {"FindAllString", {S("a*"), S("baaac"), I(-1)}, R"((["", "aaa", ""], None))"},
      {"FindAllString", {S("a*"), S("baaac"), I(0)}, "([], None)"},
      {"FindAllString", {S("a*"), S("baaac"), I(1)}, R"(([""], None))"},
      {"FindAllString", {S(""), S("abc"), I(-1)}, R"((["", "", "", ""], None))"},
      {"FindAllString", {S(""), S("é"), I(-1)}, R"((["", ""], None))"},
      {"FindAllString", {S("\\w+"), S("go, run; fly"), I(2)}, R"((["go", "run"], None))"},
      // Leftmost-first, not leftmost-longest.
      {"FindString", {S("a|ab"), S("ab")}, R"(("a", None))"},
      {"FindString", {S("a+?"), S("aaa")}, R"(("a", None))"},
      {"FindString", {S("(?U)a+"), S("aaa")}, R"(("a", None))"},
      {"FindString", {S("(?i)straße"), S("STRASSE Straße")}, R"(("Straße", None))"},
      // . skips line feeds unless (?s); ^ and $ see lines only with (?m); [^a] takes them.
      {"FindString", {S("a.b"), S("a\nb")}, R"(("", None))"},
      {"FindString", {S("(?s)a.b"), S("a\nb")}, R"(("a\nb", None))"},
      {"FindAllString", {S("^\\w"), S("ab\ncd"), I(-1)}, R"((["a"], None))"},
      {"FindAllString", {S("(?m)^\\w"), S("ab\ncd"), I(-1)}, R"((["a", "c"], None))"},
      {"FindString", {S("a[^x]b"), S("a\nb")}, R"(("a\nb", None))"},
      {"FindString", {S("\\d+"), S("x٣42")}, R"(("42", None))"},
      {"FindString", {S("\\p{Greek}+"), S("abγδε")}, R"(("γδε", None))"},
      {"FindString", {S("a{2}"), S("aaa")}, R"(("aa", None))"},
      {"FindString", {S("a{,2}"), S("a{,2}")}, R"(("a{,2}", None))"},
      {"FindString", {S("\\Q.*\\E"), S("a.*b")}, R"((".*", None))"},
      // \B holds between the two bytes of é as the engine reads them; matches start on
      // characters only. (A B after an escaped backslash is no assertion.)
      {"FindStringIndex", {S("\\B"), S("aé")}, "([3, 3], None)"},
      {"FindAllString", {S("\\B"), S("aéb"), I(-1)}, "([], None)"},
      {"FindAllString", {S("\\B"), S("éé"), I(-1)}, R"((["", "", ""], None))"},
      {"Match", {S("a\\B"), S("aé")}, "(false, None)"},
      {"FindStringIndex", {S("\\\\B"), S("x\\B")}, "([1, 3], None)"},
  };
  ExpectRows(rows, Call, Show);
}

// A group that took no part in the match is "" in the text form and -1, -1 in the index form. For
// (a)|(b) on "b" the index pairs are 0, 1 for the whole match, -1, -1 for the first group and 0, 1
// for the second. No match at all gives an empty array, not an array of empty strings.
TEST(RegexModuleTest, Groups) {
  std::vector<Row> rows = {
      {"FindStringSubmatch", {S("(a)|(b)"), S("b")}, R"((["b", "", "b"], None))"},
      {"FindStringSubmatchIndex", {S("(a)|(b)"), S("b")}, "([0, 1, -1, -1, 0, 1], None)"},
      {"FindStringSubmatch", {S("(a)"), S("xyz")}, "([], None)"},
      {"FindStringSubmatchIndex", {S("(a)"), S("xyz")}, "([], None)"},
      {"FindStringSubmatch",
       {S("(?P<key>\\w+)=(\\w*)"), S("a=1 b=")},
       R"((["a=1", "a", "1"], None))"},
      {"FindAllStringSubmatch",
       {S("(\\w)=(\\w*)"), S("a=1 b= c=3"), I(-1)},
       R"(([["a=1", "a", "1"], ["b=", "b", ""], ["c=3", "c", "3"]], None))"},
      {"FindAllStringSubmatch", {S("(\\w)="), S("a= b="), I(0)}, "([], None)"},
      {"FindAllStringSubmatch", {S("(\\w)="), S("xyz"), I(-1)}, "([], None)"},
  };
  ExpectRows(rows, Call, Show);
}

// A reference to a group that doesn't exist is replaced by nothing, while a $ that starts no valid
// reference stays as text. So on "y:z" the template [${k}|$0|$9|$01|$] becomes [y|y:z|||$]: k is
// y, $0 is the whole match, $9 and $01 vanish, and the last $ is kept. The unclosed ${1 also stays
// as written. Letters outside ASCII count as name characters, so $é1. asks for a group "é1" and
// leaves only the dot.
TEST(RegexModuleTest, Replace) {
  std::vector<Row> rows = {
      {"ReplaceAllString", {S("(\\w+):(\\w+)"), S("x y:z"), S("$2.$1")}, R"(("x z.y", None))"},
      // The longest run of name characters is the name: $1x names a group "1x".
      {"ReplaceAllString", {S("(\\w+):(\\w+)"), S("y:z"), S("$1x")}, R"(("", None))"},
      {"ReplaceAllString", {S("(\\w+):(\\w+)"), S("y:z"), S("${1}x")}, R"(("yx", None))"},
      {"ReplaceAllString", {S("(\\w+):(\\w+)"), S("y:z"), S("$$")}, R"(("$", None))"},
      // "01" is no group number but a name, which no group has.
      {"ReplaceAllString",
       {S("(?P<k>\\w+):(\\w+)"), S("y:z"), S("[${k}|$0|$9|$01|$]")},
       R"(("[y|y:z|||$]", None))"},
      {"ReplaceAllString", {S("(\\w+)"), S("ab"), S("${1")}, R"(("${1", None))"},
      {"ReplaceAllString", {S("(\\w+)"), S("ab"), S("$é1.")}, R"((".", None))"},
      {"ReplaceAllString", {S("a*"), S("baaac"), S("-")}, R"(("-b-c-", None))"},
      {"ReplaceAllString", {S(""), S("aé"), S("-")}, R"(("-a-é-", None))"},
      {"ReplaceAllString", {S("z"), S("abc"), S("-")}, R"(("abc", None))"},
      {"ReplaceAllString", {S("^"), S(""), S("x")}, R"(("x", None))"},
  };
  ExpectRows(rows, Call, Show);
}

// Text must not be cut inside a character, although \B holds between its bytes. In "fé" only the
// end, offset 3, qualifies; in "日本" the places are 0, 3 and 6, which gives three bars. Split finds
// the empty match at the end of "aé" and adds no empty piece for it.
TEST(RegexModuleTest, NonBoundaryKeepsToCharacters) {
  std::vector<Row> rows = {
      {"ReplaceAllString", {S("\\B"), S("fé"), S("|")}, R"(("fé|", None))"},
      {"ReplaceAllString", {S("\\B"), S("日本"), S("|")}, R"(("|日|本|", None))"},
      {"Split", {S("\\B"), S("aé"), I(-1)}, R"((["aé"], None))"},
  };
  ExpectRows(rows, Call, Show);
}

// A positive limit caps the number of pieces, and the last piece keeps the unsplit rest: "a,b,c"
// with 2 gives "a" and "b,c". Empty matches at the very start or end make no empty piece, which is
// why a* on "baaac" yields just "b" and "c", whereas the real commas around ",a," do yield empty
// pieces. An empty text is one empty piece for "," but no piece for the empty pattern.
TEST(RegexModuleTest, Split) {
  std::vector<Row> rows = {
      {"Split", {S("a*"), S("baaac"), I(-1)}, R"((["b", "c"], None))"},
      {"Split", {S(","), S("a,b,c"), I(2)}, R"((["a", "b,c"], None))"},
      {"Split", {S(","), S("a,b,c"), I(0)}, "([], None)"},
      {"Split", {S(","), S("a,b,c"), I(-1)}, R"((["a", "b", "c"], None))"},
      {"Split", {S(","), S(",a,"), I(-1)}, R"((["", "a", ""], None))"},
      {"Split", {S(","), S(""), I(-1)}, R"(([""], None))"},
      {"Split", {S(""), S(""), I(-1)}, "([], None)"},
      {"Split", {S(""), S("abc"), I(-1)}, R"((["a", "b", "c"], None))"},
      {"Split", {S("x"), S("abc"), I(5)}, R"((["abc"], None))"},
  };
  ExpectRows(rows, Call, Show);
}

// The string literals are broken after a hex escape because C++ reads as many hex digits as
// follow: "\xffa" in one piece would take the a into the escape. The ranges show the one-byte
// width: \x{FFFD} matches the stray \xc3 at [1, 2], although U+FFFD itself takes three bytes in
// UTF-8.
TEST(RegexModuleTest, IllFormedTextReadsAsReplacementCharacter) {
  // Each bad byte is one character U+FFFD one byte long; results are cut from the text given.
  std::vector<Row> rows = {
      {"FindStringIndex",
       {S("."), S("\xff"
                  "a")},
       "([0, 1], None)"},
      {"FindStringIndex",
       {S("\\x{FFFD}"), S("a\xc3"
                          "b")},
       "([1, 2], None)"},
      {"FindStringIndex",
       {S("b"), S("\xff\xfe"
                  "b")},
       "([2, 3], None)"},
      {"FindAllString",
       {S("[^a]"),
        S("a\xff"
          "é\xfe"),
        I(-1)},
       "([\"\\xff\", \"é\", \"\\xfe\"], None)"},
      {"ReplaceAllString",
       {S("x"),
        S("\xff"
          "x\xff"),
        S("y")},
       R"(("\xffy\xff", None))"},
      {"ReplaceAllString", {S(""), S("\xff"), S("-")}, R"(("-\xff-", None))"},
      {"Split",
       {S("\\x{FFFD}"),
        S("a\x80"
          "b"),
        I(-1)},
       R"((["a", "b"], None))"},
  };
  ExpectRows(rows, Call, Show);
}

// The text between backticks is the offending part of the pattern, so the rows fix where the
// parser stops as well as the message. For the invalid byte it runs from that byte to the end of
// the pattern, and for a trailing backslash it is empty. \C is refused both outside and inside
// brackets but is plain text between \Q and \E. A group name may be used once only, and a
// parenthesis inside brackets opens no group.
TEST(RegexModuleTest, PatternErrors) {
  // The parentheses are balanced, so the depth of 1001 is the only thing wrong with this pattern.
  std::string deep(1001, '(');
  deep += std::string(1001, ')');
  // Repeat counts go up to 1000, and nested counts are multiplied: (a{100}){11} would be 1100, so
  // {11} is refused although both numbers are small. \pL{1000} passes the count check and fails on
  // size instead.
  std::vector<Row> rows = {
      {"Match", {S("a("), S("")}, "(None, !error parsing regexp: missing closing ): `a(`)"},
      {"Match", {S("a)"), S("")}, "(None, !error parsing regexp: unexpected ): `a)`)"},
      {"Match", {S("[a"), S("")}, "(None, !error parsing regexp: missing closing ]: `[a`)"},
      {"Match",
       {S("a**"), S("")},
       "(None, !error parsing regexp: invalid nested repetition operator: `**`)"},
      {"Match",
       {S("*a"), S("")},
       "(None, !error parsing regexp: missing argument to repetition operator: `*`)"},
      {"Match",
       {S("a{1001}"), S("")},
       "(None, !error parsing regexp: invalid repeat count: `{1001}`)"},
      {"Match",
       {S("(a{100}){11}"), S("")},
       "(None, !error parsing regexp: invalid repeat count: `{11}`)"},
      {"Match",
       {S("(a)\\1"), S("")},
       "(None, !error parsing regexp: invalid escape sequence: `\\1`)"},
      {"Match",
       {S("a\\C"), S("")},
       "(None, !error parsing regexp: invalid escape sequence: `\\C`)"},
      {"Match",
       {S("[\\C]"), S("")},
       "(None, !error parsing regexp: invalid escape sequence: `\\C`)"},
      {"Match",
       {S("\\x{110000}"), S("")},
       "(None, !error parsing regexp: invalid escape sequence: `\\x{110000}`)"},
      {"Match",
       {S("(?=a)"), S("")},
       "(None, !error parsing regexp: invalid or unsupported Perl syntax: `(?=`)"},
      {"Match",
       {S("(?P<>a)"), S("")},
       "(None, !error parsing regexp: invalid named capture: `(?P<>`)"},
      {"Match",
       {S("(?P<x>a)[(](?P<x>b)"), S("")},
       "(None, !error parsing regexp: invalid named capture: `(?P<x>`)"},
      {"Match",
       {S("[z-a]"), S("")},
       "(None, !error parsing regexp: invalid character class range: `z-a`)"},
      {"Match",
       {S("\\pX"), S("")},
       "(None, !error parsing regexp: invalid character class range: `\\pX`)"},
      {"Match",
       {S("a\\"), S("")},
       "(None, !error parsing regexp: trailing backslash at end of expression: ``)"},
      {"Match",
       {S("a\xff"
          "b"),
        S("")},
       "(None, !error parsing regexp: invalid UTF-8: `\xff"
       "b`)"},
      {"Match",
       {S(deep), S("")},
       "(None, !error parsing regexp: expression nests too deeply: `" + deep + "`)"},
      // Over the memory budget.
      {"Match",
       {S("\\pL{1000}"), S("")},
       "(None, !error parsing regexp: expression too large: `\\pL{1000}`)"},
      {"Match", {S("\\Q\\C(\\E"), S("\\C(")}, "(true, None)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(RegexModuleTest, NoExponentialBacktracking) {
  // A backtracking engine would not finish these.
  std::string text(30000, 'a');
  // The last character makes the match fail at the end of the run. A backtracking engine would
  // then try the ways of dividing the run among the repeats, and their number doubles with each
  // further a.
  text += '!';
  EXPECT_EQ(Show(Call("Match", {S("(a+)+$"), S(text)})), "(false, None)");
  EXPECT_EQ(Show(Call("Match", {S("(a|aa)*b"), S(text)})), "(false, None)");
  // There is no y in the text, so the failure is certain only after the whole run of x has been
  // considered.
  EXPECT_EQ(Show(Call("FindStringIndex", {S("(x+x+)+y"), S(std::string(5000, 'x'))})),
            "([-1, -1], None)");
}

// The value 1.0 is not accepted as a count: it is a float, and the functions don't convert it to
// an int.
TEST(RegexModuleTest, Misuse) {
  std::vector<Row> rows = {
      {"Match", {S("a")}, "(None, !regex.Match requires exactly two arguments (pattern, string))"},
      {"Match", {S("a"), I(1)}, "(None, !arguments to regex.Match must be (string, string))"},
      {"FindAllString",
       {S("a"), S("a"), F(1.0)},
       "(None, !arguments to regex.FindAllString must be (string, string, int))"},
      {"FindAllString",
       {S("a"), S("a")},
       "(None, !regex.FindAllString requires exactly three arguments (pattern, string, n))"},
      {"ReplaceAllString",
       {S("a"), S("a"), I(1)},
       "(None, !arguments to regex.ReplaceAllString must be (string, string, string))"},
      {"ReplaceAllString",
       {S("a"), S("a")},
       "(None, !regex.ReplaceAllString requires exactly three arguments (pattern, string, "
       "repl))"},
      {"Split",
       {I(1), S("a"), I(1)},
       "(None, !arguments to regex.Split must be (string, string, int))"},
      {"FindStringSubmatchIndex",
       {},
       "(None, !regex.FindStringSubmatchIndex requires exactly two arguments (pattern, "
       "string))"},
      // The count is checked before the types, the types before the pattern.
      {"FindString",
       {I(1), I(2), I(3)},
       "(None, !regex.FindString requires exactly two arguments (pattern, string))"},
      {"FindString",
       {S("("), I(2)},
       "(None, !arguments to regex.FindString must be (string, string))"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(RegexModuleTest, Record) {
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "regex");
  std::vector<std::string> names;
  for (const auto& [name, fn] : m.Functions().entries()) names.push_back(name);
  // Comparing vectors makes the order of the table part of the test, not just its contents.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Match", "FindString", "FindAllString", "FindStringIndex",
                                      "ReplaceAllString", "Split", "FindStringSubmatch",
                                      "FindAllStringSubmatch", "FindStringSubmatchIndex"}));
  // A doc text is the description, an empty line, "Syntax:" and the indented signature.
  EXPECT_EQ(m.Functions().Find("FindString")->Doc(),
            "FindString returns a string holding the text of the leftmost match of the regular "
            "expression in s, or an empty string if there is no match.\n\nSyntax:\n  "
            "regex.FindString(pattern string, s string) (string, error)");
}

// The cache of compiled patterns, shared by threads and smaller than the patterns in use:
// entries are dropped while other threads still match with them, and no result changes.
TEST(RegexModuleTest, PatternCacheUnderManyThreads) {
  std::vector<std::thread> threads;
  // The threads only count failures; the assertion is made once, after they have been joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        // The keys span three times kCachedPatterns. Threads also meet on the same patterns:
        // thread 7 at step i asks for the key that thread 0 asks for at step i + 1, since i * 7 +
        // 7 equals (i + 1) * 7.
        int k = (i * 7 + t) % (3 * static_cast<int>(kCachedPatterns));
        auto compiled = CachedPattern("^x" + std::to_string(k) + "y$");
        if (!compiled) {
          ++wrong;
          continue;
        }
        std::string same = "x" + std::to_string(k) + "y";
        std::string next = "x" + std::to_string(k + 1) + "y";
        // Each pattern must accept its own number and refuse the next one, so a mixed-up cache
        // entry is noticed: for k = 12, "x12y" has to match and "x13y" must not. The variable
        // compiled stays in scope while both matchers run, as another thread may drop the cache
        // entry in the meantime.
        Matcher m(*(*compiled)->re, same);
        Matcher other(*(*compiled)->re, next);
        if (!m.find(0, 0) || other.find(0, 0)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(CachedPattern("a(").has_value());
  EXPECT_FALSE(CachedPattern("a(").has_value());  // failures are not kept as successes
}

}  // namespace
}  // namespace morvith::stdlib::modules::regex
