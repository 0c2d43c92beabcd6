// Hostile input: random token soup, truncated and mutated programs, very deep nesting and very
// long inputs. The parser must always come back with a program and well-formed messages.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::syntax {
namespace {

// Owns the tree and its own list of messages, so both can be examined after the Lexer and Parser
// of ParseText are gone.
struct Result {
  std::unique_ptr<Program> program;
  std::vector<std::string> errors;
};

// The default name is part of the contract with the tests: ExpectWellFormed and the expected
// messages look for "fuzz.mrv" in the text.
Result ParseText(const std::string& src, std::string_view file = "fuzz.mrv") {
  Lexer lexer(src, file);
  Parser parser(lexer);
  Result r;
  r.program = parser.ParseProgram();
  // Read only after ParseProgram, which is what fills the list.
  r.errors = parser.Errors();
  return r;
}

// Every message but the pattern one ends with a position the report printers can read back.
void ExpectWellFormed(const Result& r, const std::string& src) {
  // ASSERT leaves only this helper, and the calling test goes on with its next input. Printing the
  // tree afterwards walks whatever partial nodes a broken source left behind.
  ASSERT_NE(r.program, nullptr);
  (void)r.program->String();
  for (const auto& e : r.errors) {
    if (e.starts_with("unexpected token in pattern: ")) continue;
    // The source is added to the failure text because the inputs are generated and appear nowhere
    // else.
    EXPECT_NE(e.rfind(" at fuzz.mrv:"), std::string::npos) << e << "\nsource: " << src;
  }
}

// Touches many constructs of the grammar, since the truncation and mutation tests below derive
// their inputs from it. It must itself parse without errors. A new top-level statement here
// changes the count that the next test expects.
const char* const kValidProgram = R"(package main

import fmt, strings as s, "./lib" as lib

type Point struct {
  x int
  y float64
}

const limit int = 10
var counter = 0
var a, b int = 1, 2

function (p Point) norm() float64 {
  return p.x * p.x + p.y ** 2
}

function apply<T>(xs T, f function(int) bool) (int, error) {
  total := 0
  for i := 0; i < limit; i++ {
    if f(i) { total += i } else if i % 2 == 0 { continue } else { break }
  }
  for k, v in {"a": 1, "b": 2} { fmt.Println(k, v) }
  switch total {
  case 1, 2 {
    fmt.Print("small")
  }
  default {
    total = -total
  }
  }
  r := match total {
    0 => "zero",
    (x, [y, _]) => "pair",
    n if n > 10 => "big",
    _ => "other",
  }
  xs := [1, 2, 3]
  xs[0] = xs[1:] |> len
  p := Point{x: 1, y: 2.5}
  p.x = 3
  g := (u, w) => u + w
  h := function(n int = 2) int { return n }
  t := do worker(1)
  defer cleanup()
  m := int[3]{1, 2, 3}
  return total, None
}
)";

TEST(ParserFuzzTest, ValidProgramParsesCleanly) {
  Result r = ParseText(kValidProgram);
  // gtest evaluates the streamed text only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.program->PackageName, "main");
  // The import, the type, the constant, two var lines and two functions make seven; the package
  // line goes into PackageName instead.
  EXPECT_EQ(r.program->Statements.size(), 7u);
}

TEST(ParserFuzzTest, EveryTruncationOfAValidProgram) {
  const std::string src = kValidProgram;
  // The bound is inclusive, so the cuts run from the empty source up to the whole program.
  for (size_t n = 0; n <= src.size(); ++n) {
    std::string cut = src.substr(0, n);
    ExpectWellFormed(ParseText(cut), cut);
  }
}

TEST(ParserFuzzTest, RandomTokenSoup) {
  // The last entries open a string, a raw string or a comment without closing it, or are malformed
  // numbers, so lexer errors reach the parser in the middle of a construct.
  const std::vector<std::string> vocab = {
      "package", "main",   "x",        "Point",   "_",      "1",        "2.5",    "\"s\"", "true",
      "None",    "var",    "const",    "type",    "import", "as",       "if",     "else",  "for",
      "in",      "switch", "case",     "default", "func",   "function", "return", "defer", "do",
      "match",   "break",  "continue", "map",     "struct", "int",      "string", "error", "any",
      "fmt",     ".",      "Println",  "+",       "-",      "*",        "/",      "%",     "**",
      "</",      "=",      ":=",       "+=",      "==",     "<",        ">",      "=>",    "|>",
      "&&",      "||",     "!",        "~",       "++",     "--",       "{",      "}",     "(",
      ")",       "[",      "]",        ",",       ";",      ":",        "\n",     "@",     "\"open",
      "`raw",    "/* c",   "0x",       "09",
  };
  // A fixed seed repeats the same inputs on each run. The distributions are not specified bit for
  // bit by the standard, so another standard library may pick different ones.
  std::mt19937 rng(20241214);
  std::uniform_int_distribution<size_t> pick(0, vocab.size() - 1);
  std::uniform_int_distribution<int> len(1, 80);
  for (int round = 0; round < 3000; ++round) {
    std::string src;
    int n = len(rng);
    for (int i = 0; i < n; ++i) {
      src += vocab[pick(rng)];
      // The space keeps neighbours apart; without it "=" and "=" would fuse into "==".
      src += ' ';
    }
    ExpectWellFormed(ParseText(src), src);
  }
}

TEST(ParserFuzzTest, RandomByteMutationsOfAValidProgram) {
  const std::string base = kValidProgram;
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> at(0, base.size() - 1);
  // An int range, because the standard does not allow char types for this distribution.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 1500; ++round) {
    std::string src = base;
    // Positions may repeat and a new byte may equal the old one, so a round changes at most four
    // bytes. Zero and non-ASCII bytes are included.
    for (int k = 0; k < 4; ++k) src[at(rng)] = static_cast<char>(byte(rng));
    ExpectWellFormed(ParseText(src), src);
  }
}

// n must not be negative: the cast would turn it into a huge size and reserve would throw. Zero
// gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Far past the nesting limit every construct yields exactly one message, at the place where
// the limit was crossed, and no crash.
TEST(ParserFuzzTest, DeepNestingIsCappedWithOneMessage) {
  constexpr int kDeep = 5000;
  // Some sources close their brackets and others simply stop. In both cases the thousands of
  // levels left after the limit must add no second message.
  const std::vector<std::string> sources = {
      "x := " + Repeat("(", kDeep) + "1" + Repeat(")", kDeep),
      "x := " + Repeat("[", kDeep),
      Repeat("{", kDeep),
      "x := " + Repeat("-", kDeep) + "1",
      Repeat("if c {", kDeep),
      "if a {} " + Repeat("else if a {} ", kDeep),
      Repeat("f := function() {", kDeep),
      Repeat("f(", kDeep),
      "x := " + Repeat("{1: ", kDeep),
      "x := " + Repeat("match v { 1 => ", kDeep),
      "x := match v { " + Repeat("(", kDeep) + " => 1 }",
      "var m " + Repeat("map[string]", kDeep) + "int",
      "var f " + Repeat("function(", kDeep),
      Repeat("a[function() {", kDeep),
      Repeat("switch v { case 1 {", kDeep),
      Repeat("x => ", kDeep) + "1",
  };
  for (const auto& src : sources) {
    Result r = ParseText("package main\n" + src);
    ASSERT_EQ(r.errors.size(), 1u) << src.substr(0, 40) << "\nfirst: " << r.errors.front();
    EXPECT_TRUE(r.errors[0].starts_with("maximum nesting depth of 1000 exceeded at fuzz.mrv:2:"))
        << r.errors[0];
    (void)r.program->String();
  }
}

// Operator chains are built by the expression loop, not by recursion: however long, they are
// not nesting, and the tree they make prints without trouble.
TEST(ParserFuzzTest, LongOperatorChainsAreNotNesting) {
  constexpr int kLong = 20000;
  // Twenty thousand links are twenty times the nesting limit. The last source breaks the line
  // after each "|>", which must continue the expression rather than start a new statement.
  const std::vector<std::string> sources = {
      "x := a" + Repeat(" + a", kLong),    "x := a" + Repeat(".b", kLong),
      "x := f" + Repeat("()", kLong),      "x := a" + Repeat(" |> f", kLong),
      "x := a" + Repeat("[0]", kLong),     "x := (a" + Repeat(" * a", kLong) + ")",
      "x := a" + Repeat(" |>\n f", kLong),
  };
  for (const auto& src : sources) {
    Result r = ParseText("package main\n" + src);
    EXPECT_TRUE(r.errors.empty()) << src.substr(0, 40) << ": " << r.errors.front();
    EXPECT_EQ(r.program->Statements.size(), 1u) << src.substr(0, 40);
    (void)r.program->String();
  }
}

TEST(ParserFuzzTest, NestingBelowTheLimitIsAccepted) {
  // Both 400 parentheses and 300 braces stay below the limit of 1000, and the 500 additions form a
  // chain, not nesting. The braces form one statement between the two assignments, which gives
  // three.
  Result r = ParseText("package main\nx := " + Repeat("(", 400) + "1" + Repeat(")", 400) + "\n" +
                       Repeat("{", 300) + Repeat("}", 300) + "\n" + "y := a" + Repeat(" + a", 500));
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.program->Statements.size(), 3u);
}

// Statements nested inside the brackets of statement-level index expressions: each level is
// parsed once, not once per enclosing level (which would never finish).
TEST(ParserFuzzTest, NestedIndexStatementsAreParsedInLinearTime) {
  std::string src = "package main\n";
  // If each level read its contents twice, 60 levels would take 2^60 readings. There is no timer
  // here; finishing at all is the check.
  constexpr int kLevels = 60;
  for (int i = 0; i < kLevels; ++i) src += "a[function() {\n";
  src += "b[0]\n";
  for (int i = 0; i < kLevels; ++i) src += "}]\n";
  Result r = ParseText(src);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.program->Statements.size(), 1u);
  EXPECT_TRUE(r.program->Statements[0]->String().starts_with("(a[function() {(a[function() {"));

  // Messages inside such brackets come out exactly as a second reading would record them.
  Result e = ParseText("package main\na[09]\n");
  // A single bad literal is expected to give the same message twice.
  ASSERT_EQ(e.errors.size(), 2u);
  EXPECT_EQ(e.errors[0], "could not parse \"09\" as integer at fuzz.mrv:2:3");
  EXPECT_EQ(e.errors[1], e.errors[0]);
}

// Each level of nesting repeats the messages of the levels inside it; the count stays bounded.
TEST(ParserFuzzTest, RepeatedMessagesOfNestedStatementsAreBounded) {
  std::string src = "package main\n";
  // Were the messages doubled at each of the 40 levels, one bad number would yield 2^40 of them;
  // the list must stop at exactly kMaxParserErrors.
  for (int i = 0; i < 40; ++i) src += "a[function() {\n";
  src += "x := 09\n";
  for (int i = 0; i < 40; ++i) src += "}]\n";
  Result r = ParseText(src);
  ASSERT_EQ(r.errors.size(), kMaxParserErrors);
  EXPECT_EQ(r.errors.front(), "could not parse \"09\" as integer at fuzz.mrv:42:6");
}

TEST(ParserFuzzTest, WideLiteralsParse) {
  std::string fields;
  std::string elements;
  for (int i = 0; i < 50000; ++i) {
    fields += "f" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    elements += std::to_string(i) + ", ";
  }
  // The struct literal ends with a second f7. The array and the map end with a comma, which must
  // be accepted.
  Result r = ParseText("package main\np := Point{" + fields + "f7: 0}\nxs := [" + elements +
                       "]\nm := {" + fields + "}\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.program->Statements.size(), 3u);
  auto* assign = As<AssignStatement>(r.program->Statements[0].get());
  auto* lit = As<StructLiteral>(assign->Value.get());
  ASSERT_NE(lit, nullptr);
  // The repeated f7 adds no entry: it replaces the value of the first one, which stays at index 7
  // and now prints as "0" instead of "7".
  EXPECT_EQ(lit->Fields.size(), 50000u);
  EXPECT_EQ(lit->Fields[7].first, "f7");
  EXPECT_EQ(SafeString(lit->Fields[7].second.get()), "0");
}

TEST(ParserFuzzTest, LongProgramsParse) {
  std::string src = "package main\n";
  constexpr int kFunctions = 2000;
  // This tests length rather than depth: 2000 functions of five lines each, and each function must
  // come out as exactly one top-level statement.
  for (int i = 0; i < kFunctions; ++i) {
    src += "function f" + std::to_string(i) + "(a int, b int) int {\n";
    src += "  x := [a, b, {\"k\": a + b * 2}]\n";
    src += "  if a < b { return a } else { x[0] = b }\n";
    src += "  return x[0] |> g\n";
    src += "}\n";
  }
  Result r = ParseText(src);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.program->Statements.size(), static_cast<size_t>(kFunctions));
}

}  // namespace
}  // namespace morvith::syntax
