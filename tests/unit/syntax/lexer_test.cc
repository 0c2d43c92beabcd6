/*
 * Checks the exact tokens a Lexer yields, down to line and column, because later messages are
 * placed by those numbers. Table-driven tests hand rows to runCases, which runs each input through
 * lexAll on a fresh Lexer and compares the whole list. Tests of state that such a list cannot
 * show, such as repeated EOF, file names, rewinding and trace output, call NextToken themselves.
 * The trace test switches on logging outside any Lexer, so it has to close the log and switch it
 * off again before it reads the file.
 */
#include "syntax/lexer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "term/trace.h"

namespace morvith::syntax {
namespace {

using T = TokenType;

// The part of a Token that the tables compare. The defaulted equality covers all four fields, so a
// token with the right text in the wrong column still fails. The file name is left out and has its
// own tests.
struct Tok {
  TokenType type;
  std::string value;
  int line;
  int column;
  bool operator==(const Tok&) const = default;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Tok. It makes
// a failed comparison print readable tokens instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << TokenTypeName(t.type) << " '" << t.value << "' " << t.line << ":" << t.column
            << "}";
}

// All tokens up to and including the first EOF.
std::vector<Tok> lexAll(std::string input) {
  Lexer lx(std::move(input));
  std::vector<Tok> out;
  // The bound turns a lexer that never reaches EOF into a failed comparison instead of a hang.
  for (int guard = 0; guard < 100000; ++guard) {
    Token t = lx.NextToken();
    out.push_back({t.Type, t.Value, t.Line, t.Column});
    // The check comes after the push, so the EOF is part of the result and its position is tested
    // too.
    if (t.Type == T::kEof) break;
  }
  return out;
}

// One table row. The wanted list must end with the EOF token, since lexAll returns it.
struct Case {
  std::string name;
  std::string input;
  std::vector<Tok> want;
};

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
    // which row failed.
    EXPECT_EQ(lexAll(c.input), c.want) << c.name;
  }
}

TEST(Lexer, PositionsAndLines) {
  runCases({
      {"empty", "", {{T::kEof, "", 1, 1}}},
      {"newline",
       "x\n",
       {{T::kIdentifier, "x", 1, 1}, {T::kNewline, "\\n", 2, 0}, {T::kEof, "", 2, 1}}},
      {"leading newline",
       "\nx",
       {{T::kNewline, "\\n", 2, 0}, {T::kIdentifier, "x", 2, 1}, {T::kEof, "", 2, 2}}},
      {"crlf and tabs",
       "a\r\n\tb  c",
       {{T::kIdentifier, "a", 1, 1},
        {T::kNewline, "\\n", 2, 0},
        {T::kIdentifier, "b", 2, 2},
        {T::kIdentifier, "c", 2, 5},
        {T::kEof, "", 2, 6}}},
      {"statement",
       "x := 10 + y.z",
       {{T::kIdentifier, "x", 1, 1},
        {T::kShortAssign, ":=", 1, 3},
        {T::kNumber, "10", 1, 6},
        {T::kPlus, "+", 1, 9},
        {T::kIdentifier, "y", 1, 11},
        {T::kDot, ".", 1, 12},
        {T::kIdentifier, "z", 1, 13},
        {T::kEof, "", 1, 14}}},
  });
}

TEST(Lexer, EofRepeatsWithGrowingColumn) {
  // lexAll stops at the first EOF, so this loop asks further. Calls past the end keep giving EOF,
  // and the column moves on by one each time: 1, 2, 3.
  Lexer lx("");
  for (int col = 1; col <= 3; ++col) {
    Token t = lx.NextToken();
    EXPECT_EQ(t.Type, T::kEof);
    EXPECT_EQ(t.Column, col);
  }
}

TEST(Lexer, Operators) {
  // Each operator alone: its kind and its text.
  struct Op {
    std::string text;
    TokenType type;
    // Equal to the text in every row but one: "!" yields the value "not".
    std::string value;
  } ops[] = {
      {"+", T::kPlus, "+"},
      {"++", T::kIncrement, "++"},
      {"+=", T::kPlusAssign, "+="},
      {"-", T::kMinus, "-"},
      {"--", T::kDecrement, "--"},
      {"-=", T::kMinusAssign, "-="},
      {"*", T::kMultiply, "*"},
      {"**", T::kExponent, "**"},
      {"*=", T::kMultiplyAssign, "*="},
      {"**=", T::kExponentAssign, "**="},
      {"/", T::kDivide, "/"},
      {"/=", T::kDivideAssign, "/="},
      {"%", T::kModulo, "%"},
      {"%=", T::kModuloAssign, "%="},
      {"=", T::kAssign, "="},
      {"==", T::kEq, "=="},
      {"=>", T::kArrow, "=>"},
      {"!", T::kNot, "not"},
      {"!=", T::kNeq, "!="},
      {"<", T::kLt, "<"},
      {"<=", T::kLte, "<="},
      {"<<", T::kLeftShift, "<<"},
      {"<<=", T::kLshiftAssign, "<<="},
      {"</", T::kFloorDivide, "</"},
      {"</=", T::kFloorDivideAssign, "</="},
      {">", T::kGt, ">"},
      {">=", T::kGte, ">="},
      {">>", T::kRightShift, ">>"},
      {">>=", T::kRshiftAssign, ">>="},
      {"&", T::kBitwiseAnd, "&"},
      {"&=", T::kAndAssign, "&="},
      {"&&", T::kDoubleAnd, "&&"},
      {"|", T::kBitwiseOr, "|"},
      {"|=", T::kOrAssign, "|="},
      {"||", T::kDoubleOr, "||"},
      {"|>", T::kPipeForward, "|>"},
      {"^", T::kBitwiseXor, "^"},
      {"^=", T::kXorAssign, "^="},
      {"~", T::kBitwiseNot, "~"},
      {":", T::kColon, ":"},
      {":=", T::kShortAssign, ":="},
      {";", T::kSemicolon, ";"},
      {",", T::kComma, ","},
      {".", T::kDot, "."},
      {"(", T::kLparen, "("},
      {")", T::kRparen, ")"},
      {"[", T::kLbracket, "["},
      {"]", T::kRbracket, "]"},
      {"{", T::kLbrace, "{"},
      {"}", T::kRbrace, "}"},
  };
  for (const auto& op : ops) {
    auto len = static_cast<int>(op.text.size());
    // The leading space puts the operator in column 2, and the trailing one puts EOF at 3 plus its
    // length. For "<<=" the operator fills columns 2 to 4, the space is 5 and EOF is 6.
    std::vector<Tok> want = {{op.type, op.value, 1, 2}, {T::kEof, "", 1, 3 + len}};
    EXPECT_EQ(lexAll(" " + op.text + " "), want) << op.text;
  }
}

TEST(Lexer, OperatorSequences) {
  // The lexer takes the longest operator that fits at each point and never goes back. In "a<</=b"
  // it takes "<<" first, which leaves "/=", although "<" and "</=" would also cover the text.
  // There is no "&&=" operator, so that input splits in two.
  runCases({
      {"floor divide",
       "a</b",
       {{T::kIdentifier, "a", 1, 1},
        {T::kFloorDivide, "</", 1, 2},
        {T::kIdentifier, "b", 1, 4},
        {T::kEof, "", 1, 5}}},
      {"shift then divide-assign",
       "a<</=b",
       {{T::kIdentifier, "a", 1, 1},
        {T::kLeftShift, "<<", 1, 2},
        {T::kDivideAssign, "/=", 1, 4},
        {T::kIdentifier, "b", 1, 6},
        {T::kEof, "", 1, 7}}},
      {"double and then assign",
       "&&=",
       {{T::kDoubleAnd, "&&", 1, 1}, {T::kAssign, "=", 1, 3}, {T::kEof, "", 1, 4}}},
      {"three stars",
       "***",
       {{T::kExponent, "**", 1, 1}, {T::kMultiply, "*", 1, 3}, {T::kEof, "", 1, 4}}},
  });
}

TEST(Lexer, Numbers) {
  // A dot joins a number only if a digit follows it and no dot was taken before, so "1." and "3.x"
  // give an integer and a dot, and "1.2.3" stops at its second dot. An underscore ends a number
  // instead of grouping digits. A bare "0x" still comes out as a number token, not as an illegal
  // one.
  runCases({
      {"float", "1.5", {{T::kFloat, "1.5", 1, 1}, {T::kEof, "", 1, 4}}},
      {"dot after integer",
       "1. ",
       {{T::kNumber, "1", 1, 1}, {T::kDot, ".", 1, 2}, {T::kEof, "", 1, 4}}},
      {"two dots",
       "1.2.3",
       {{T::kFloat, "1.2", 1, 1},
        {T::kDot, ".", 1, 4},
        {T::kNumber, "3", 1, 5},
        {T::kEof, "", 1, 6}}},
      {"bare hex prefix", "0x", {{T::kNumber, "0x", 1, 1}, {T::kEof, "", 1, 3}}},
      {"hex then name",
       "0x1fG",
       {{T::kNumber, "0x1f", 1, 1}, {T::kIdentifier, "G", 1, 5}, {T::kEof, "", 1, 6}}},
      {"upper hex", "0XAB", {{T::kNumber, "0XAB", 1, 1}, {T::kEof, "", 1, 5}}},
      {"underscore",
       "1_000",
       {{T::kNumber, "1", 1, 1}, {T::kIdentifier, "_000", 1, 2}, {T::kEof, "", 1, 6}}},
      {"leading zeros", "007", {{T::kNumber, "007", 1, 1}, {T::kEof, "", 1, 4}}},
      {"method on number",
       "3.x",
       {{T::kNumber, "3", 1, 1},
        {T::kDot, ".", 1, 2},
        {T::kIdentifier, "x", 1, 3},
        {T::kEof, "", 1, 4}}},
  });
}

TEST(Lexer, IdentifiersAndKeywords) {
  // Input is read byte by byte, not as UTF-8, so the two bytes of one accented letter become two
  // tokens in two columns. An identifier keeps its raw byte, while an illegal byte is reported as
  // the UTF-8 form of that code: 0xA9 becomes C2 A9 and 0xD7 becomes C3 97. The literal before "b"
  // is split because a hex escape would otherwise swallow the b as another digit.
  runCases({
      {"keywords",
       "func function string None none _ _x",
       {{T::kFunc, "func", 1, 1},
        {T::kFunction, "function", 1, 6},
        {T::kStringType, "string", 1, 15},
        {T::kNone, "None", 1, 22},
        {T::kIdentifier, "none", 1, 27},
        {T::kBlankIdentifier, "_", 1, 32},
        {T::kIdentifier, "_x", 1, 34},
        {T::kEof, "", 1, 36}}},
      {"latin-1 letter byte then non-letter",
       "\xC3\xA9",
       {{T::kIdentifier, "\xC3", 1, 1}, {T::kIllegal, "\xC2\xA9", 1, 2}, {T::kEof, "", 1, 3}}},
      {"letters in 0xC0..0xFF except 0xD7",
       "a\xD7"
       "b",
       {{T::kIdentifier, "a", 1, 1},
        {T::kIllegal, "\xC3\x97", 1, 2},
        {T::kIdentifier, "b", 1, 3},
        {T::kEof, "", 1, 4}}},
  });
}

TEST(Lexer, Strings) {
  // A string token is placed at its opening quote, even when it spans lines or is never closed. An
  // unknown escape such as \q keeps its backslash. The explicit length 11 is needed because the
  // wanted value holds a zero byte, where a plain C string would end. After a break inside a
  // string, columns restart: b is 1, the quote 2, the space 3 and x is 4. Backquoted strings take
  // backslashes and quotes as they are.
  runCases({
      {"plain", "\"hi there\"", {{T::kString, "hi there", 1, 1}, {T::kEof, "", 1, 11}}},
      {"escapes",
       R"("a\nb\q\"\t\r\0\\\'")",
       {{T::kString, std::string("a\nb\\q\"\t\r\0\\'", 11), 1, 1}, {T::kEof, "", 1, 21}}},
      {"line break inside",
       "\"a\nb\" x",
       {{T::kString, "a\nb", 1, 1}, {T::kIdentifier, "x", 2, 4}, {T::kEof, "", 2, 5}}},
      {"escaped line break",
       "\"a\\\nb\" x",
       {{T::kString, "a\\\nb", 1, 1}, {T::kIdentifier, "x", 2, 4}, {T::kEof, "", 2, 5}}},
      {"unterminated",
       "\n\n\nx = 1 + \"abc",
       {{T::kNewline, "\\n", 2, 0},
        {T::kNewline, "\\n", 3, 0},
        {T::kNewline, "\\n", 4, 0},
        {T::kIdentifier, "x", 4, 1},
        {T::kAssign, "=", 4, 3},
        {T::kNumber, "1", 4, 5},
        {T::kPlus, "+", 4, 7},
        {T::kIllegal, "Unterminated string literal", 4, 9},
        {T::kEof, "", 4, 13}}},
      {"backslash at end",
       "\"ab\\",
       {{T::kIllegal, "Unterminated string literal", 1, 1}, {T::kEof, "", 1, 5}}},
      {"raw",
       "`a\\n\n\"b\"` x",
       {{T::kString, "a\\n\n\"b\"", 1, 1}, {T::kIdentifier, "x", 2, 6}, {T::kEof, "", 2, 7}}},
      {"raw unterminated",
       "  `abc\n",
       {{T::kIllegal, "Unterminated multiline string literal starting at line 1, column 3", 1, 3},
        {T::kEof, "", 2, 1}}},
  });
}

TEST(Lexer, RawStringUnterminatedNamesFile) {
  Lexer lx("x `abc", "dir/a.mrv");
  EXPECT_EQ(lx.NextToken().Filename, "dir/a.mrv");
  Token t = lx.NextToken();
  EXPECT_EQ(t.Type, T::kIllegal);
  EXPECT_EQ(t.Value, "Unterminated multiline string literal starting at dir/a.mrv:1:3");
  EXPECT_EQ(t.Filename, "dir/a.mrv");
}

TEST(Lexer, Comments) {
  runCases({
      {"line comment keeps its newline",
       "a // c\nb",
       {{T::kIdentifier, "a", 1, 1},
        {T::kNewline, "\\n", 2, 0},
        {T::kIdentifier, "b", 2, 1},
        {T::kEof, "", 2, 2}}},
      {"line comment at end", "// only", {{T::kEof, "", 1, 8}}},
      {"block comment over lines",
       "a /* 1\n2\n3 */ b\nc",
       {{T::kIdentifier, "a", 1, 1},
        {T::kIdentifier, "b", 3, 6},
        {T::kNewline, "\\n", 4, 0},
        {T::kIdentifier, "c", 4, 1},
        {T::kEof, "", 4, 2}}},
      {"comments in a row",
       "/**//**/ /* */x",
       {{T::kIdentifier, "x", 1, 15}, {T::kEof, "", 1, 16}}},
      {"unterminated block comment",
       "a /* b\n",
       {{T::kIdentifier, "a", 1, 1},
        {T::kIllegal, "Unterminated block comment", 1, 3},
        {T::kEof, "", 2, 1}}},
      {"star slash needs both",
       "/* */ */",
       {{T::kMultiply, "*", 1, 7}, {T::kDivide, "/", 1, 8}, {T::kEof, "", 1, 9}}},
  });
}

TEST(Lexer, IllegalCharacters) {
  // Each illegal character becomes a token of its own and lexing goes on after it, so one bad byte
  // does not hide the rest of the input.
  runCases({
      {"punctuation",
       "#@$?'",
       {{T::kIllegal, "#", 1, 1},
        {T::kIllegal, "@", 1, 2},
        {T::kIllegal, "$", 1, 3},
        {T::kIllegal, "?", 1, 4},
        {T::kIllegal, "'", 1, 5},
        {T::kEof, "", 1, 6}}},
      {"control byte", "\x01", {{T::kIllegal, "\x01", 1, 1}, {T::kEof, "", 1, 2}}},
      {"high byte",
       "\xFF"
       "\x80",
       {{T::kIdentifier, "\xFF", 1, 1}, {T::kIllegal, "\xC2\x80", 1, 2}, {T::kEof, "", 1, 3}}},
  });
}

// A zero byte is a fault of the file that the parser must see, not a silent end of input.
TEST(Lexer, NulByteIsReported) {
  using namespace std::string_literals;
  // The s suffix builds each string with its full length; from a plain literal, "a\0b" would
  // arrive as just "a". The end of input is therefore told from a zero byte by position, not by
  // value. Inside strings and comments the byte is ordinary content.
  runCases({
      {"between tokens",
       "a\0b"s,
       {{T::kIdentifier, "a", 1, 1},
        {T::kIllegal, "unexpected NUL byte", 1, 2},
        {T::kIdentifier, "b", 1, 3},
        {T::kEof, "", 1, 4}}},
      {"ends a name",
       "ab\0"s,
       {{T::kIdentifier, "ab", 1, 1},
        {T::kIllegal, "unexpected NUL byte", 1, 3},
        {T::kEof, "", 1, 4}}},
      {"inside a string stays data",
       "\"a\0b\""s,
       {{T::kString, "a\0b"s, 1, 1}, {T::kEof, "", 1, 6}}},
      {"inside comments",
       "/*\0*/x //\0\ny"s,
       {{T::kIdentifier, "x", 1, 6},
        {T::kNewline, "\\n", 2, 0},
        {T::kIdentifier, "y", 2, 1},
        {T::kEof, "", 2, 2}}},
  });
}

TEST(Lexer, SnapshotRewindsExactly) {
  Lexer lx("a /* c\n */ b\n\"s\ntr\" c");
  EXPECT_EQ(lx.NextToken().Value, "a");
  // Taken just before a comment and a string that both span lines, so rewinding must restore line
  // and column as well as the offset.
  auto snap = lx.snapshot();
  std::vector<Tok> first, second;
  // Five reads take everything that is left: b, the newline, the string, c and EOF.
  for (int i = 0; i < 5; ++i) {
    Token t = lx.NextToken();
    first.push_back({t.Type, t.Value, t.Line, t.Column});
  }
  lx.rewind(snap);
  for (int i = 0; i < 5; ++i) {
    Token t = lx.NextToken();
    second.push_back({t.Type, t.Value, t.Line, t.Column});
  }
  EXPECT_EQ(first, second);
  // Two equal runs could both be wrong, so two positions are also checked against fixed values,
  // each on a line reached through a multi-line token or comment.
  EXPECT_EQ(first[0], (Tok{T::kIdentifier, "b", 2, 5}));
  EXPECT_EQ(first[3], (Tok{T::kIdentifier, "c", 4, 5}));
}

TEST(Lexer, FilenameOnEveryToken) {
  Lexer lx("x\n", "main.mrv");
  // Three calls cover the identifier, the newline and the EOF.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lx.NextToken().Filename, "main.mrv");
  Lexer anon("x");
  EXPECT_TRUE(anon.NextToken().Filename.empty());
}

TEST(Lexer, LargeInputLexesCompletely) {
  std::string src;
  for (int i = 0; i < 10000; ++i) {
    src += "func f" + std::to_string(i) + "(a int) { return a *= 0x1F + 2.5 // done\n}\n";
  }
  Lexer lx(src);
  int count = 0, lastLine = 0;
  for (Token t = lx.NextToken(); t.Type != T::kEof; t = lx.NextToken()) {
    ++count;
    lastLine = t.Line;
  }
  // Each round adds 16 tokens: 13 from func to 2.5, the newline after the comment, the closing
  // brace and its newline. The comment itself adds none.
  EXPECT_EQ(count, 10000 * 16);
  // The source has 20000 line breaks, and the last token is a newline, which reports the line
  // after it.
  EXPECT_EQ(lastLine, 20001);
}

// With the trace log on, each call records its characters and generated tokens, and a skipped
// comment shows as a nested call.
TEST(Lexer, TraceLines) {
  namespace trace = term::trace;
  std::string dir = ::testing::TempDir() + "lexer_trace_XXXXXX";
  // mkdtemp writes the real name over the XXXXXX in place, so it needs the string's own buffer,
  // and dir holds the usable path afterwards.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  trace::SetEnabled(true);
  ASSERT_TRUE(trace::Init(dir + "/t.log").has_value());
  {
    // The first call skips the comment by calling NextToken again, which gives the nested lines
    // expected below; the second call reaches the end.
    Lexer lx("/**/+", "f.mrv");
    lx.NextToken();
    lx.NextToken();
  }
  // Closing comes before reading so that the file is complete, and tracing goes off so that later
  // tests in this process do not log.
  trace::Close();
  trace::SetEnabled(false);
  std::ifstream in(dir + "/t.log");
  std::vector<std::string> got;
  for (std::string l; std::getline(in, l);) {
    // Keep "[CATEGORY] message" without the time and the location; drop elapsed times.
    auto cat = l.find("] [") + 2;
    // The slice starts at the bracket that opens the category and stops at the last " (", where
    // the location begins.
    std::string rest = l.substr(cat, l.rfind(" (") - cat);
    if (auto took = rest.find(" (took "); took != std::string::npos) rest.erase(took);
    got.push_back(rest);
  }
  in.close();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing and failing the test.
  std::filesystem::remove_all(dir, ec);
  // Built by count, because appending a "\0" literal would add nothing.
  const std::string nul(1, '\0');  // the end of input shows as a zero byte
  std::vector<std::string> want = {
      "[FUNCTION_ENTER] → lexer.NewWithFilename(5, f.mrv)",
      "[STEP]   Creating new lexer for file: f.mrv, input length: 5",
      "[STEP]   File lexer created successfully, initial char: '/' (0x2F)",
      "[FUNCTION_EXIT] ← lexer.NewWithFilename",
      "[FUNCTION_ENTER] → lexer.NextToken(1, 1)",
      "[STEP]   Current character: '/' (0x2F) at 1:1",
      "[STEP]   After whitespace skip: '/' (0x2F) at 1:1",
      "[FUNCTION_ENTER]   → lexer.NextToken(1, 5)",
      "[STEP]     Current character: '+' (0x2B) at 1:5",
      "[STEP]     After whitespace skip: '+' (0x2B) at 1:5",
      "[TOKEN]     GENERATED: PLUS '+' at 1:5",
      "[FUNCTION_EXIT]   ← lexer.NextToken",
      "[FUNCTION_EXIT] ← lexer.NextToken",
      "[FUNCTION_ENTER] → lexer.NextToken(1, 6)",
      "[STEP]   Current character: '" + nul + "' (0x00) at 1:6",
      "[STEP]   After whitespace skip: '" + nul + "' (0x00) at 1:6",
      "[TOKEN]   GENERATED: EOF '' at 1:6",
      "[FUNCTION_EXIT] ← lexer.NextToken",
  };
  // Four lines are erased at the front and one at the back, so fewer than five would make these
  // calls undefined.
  ASSERT_GE(got.size(), 5u);
  got.erase(got.begin(), got.begin() + 4);  // the log's own start-up lines
  got.pop_back();                           // and its closing line
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace morvith::syntax
