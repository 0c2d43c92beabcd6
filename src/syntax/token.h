// Tokens of the Morvith language: the 105 token kinds with their printed names, the token
// record the lexer hands to the parser, source positions and the keyword table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvith::syntax {

// The numbering is fixed: the parser tests ranges (type keywords, compound assignments) and
// the numbers are stable across the code base. Printed names come from TokenTypeName.
enum class TokenType : int32_t {
  // Literals and names.
  kNumber = 0,           // NUMBER
  kFloat = 1,            // FLOAT
  kIdentifier = 2,       // IDENTIFIER
  kBlankIdentifier = 3,  // BLANK_IDENTIFIER
  kString = 4,           // STRING
  // Keywords (5 to 50).
  kVar = 5,
  kConst = 6,
  kDo = 7,
  kInt = 8,  // first type keyword
  kInt8 = 9,
  kInt16 = 10,
  kInt32 = 11,
  kInt64 = 12,
  kUint = 13,
  kUint8 = 14,
  kUint16 = 15,
  kUint32 = 16,
  kUint64 = 17,
  kUintptr = 18,
  kFloat32 = 19,
  kFloat64 = 20,
  kBool = 21,
  kStringType = 22,  // STRING_TYPE, the keyword `string`; last type keyword
  kErrorType = 23,   // ERROR_TYPE, the keyword `error`
  kIf = 24,
  kElse = 25,
  kFor = 26,
  kFunc = 27,
  kFunction = 28,
  kReturn = 29,
  kDefer = 30,
  kAnd = 31,
  kOr = 32,
  kNot = 33,  // also a lone `!`
  kImport = 34,
  kAs = 35,
  kNone = 36,
  kTrue = 37,
  kFalse = 38,
  kSwitch = 39,
  kCase = 40,
  kDefault = 41,
  kMatch = 42,
  kIn = 43,
  kBreak = 44,
  kContinue = 45,
  kMap = 46,
  kType = 47,
  kStruct = 48,
  kPackage = 49,
  kAny = 50,
  // Arithmetic and assignment.
  kPlus = 51,
  kMinus = 52,
  kMultiply = 53,
  kDivide = 54,
  kModulo = 55,
  kAssign = 56,
  kShortAssign = 57,
  // Comparison.
  kEq = 58,
  kNeq = 59,
  kLt = 60,
  kGt = 61,
  kLte = 62,
  kGte = 63,
  // Arrow and pipe.
  kArrow = 64,
  kPipeForward = 65,
  // Bitwise.
  kBitwiseAnd = 66,
  kBitwiseOr = 67,
  kBitwiseXor = 68,
  kBitwiseNot = 69,
  kLeftShift = 70,
  kRightShift = 71,
  // Compound assignment (72 to 83).
  kPlusAssign = 72,
  kMinusAssign = 73,
  kMultiplyAssign = 74,
  kDivideAssign = 75,
  kModuloAssign = 76,
  kAndAssign = 77,
  kOrAssign = 78,
  kXorAssign = 79,
  kLshiftAssign = 80,
  kRshiftAssign = 81,
  kExponentAssign = 82,
  kFloorDivideAssign = 83,  // `</=`
  // Increment, power and floor division.
  kIncrement = 84,
  kDecrement = 85,
  kExponent = 86,
  kFloorDivide = 87,  // `</`
  // Brackets and punctuation.
  kLbrace = 88,
  kRbrace = 89,
  kLparen = 90,
  kRparen = 91,
  kLbracket = 92,
  kRbracket = 93,
  kDot = 94,
  kComma = 95,
  kSemicolon = 96,
  kColon = 97,
  // Comment kinds keep their numbers and names but are never produced.
  kLineComment = 98,
  kBlockComment = 99,
  // Structure and errors.
  kNewline = 100,
  kEof = 101,
  kIllegal = 102,
  // `&&` and `||`: produced by the lexer, rejected by the parser.
  kDoubleAnd = 103,
  kDoubleOr = 104,
};

inline constexpr int kTokenTypeCount = 105;

// The upper-case name of a kind ("PLUS", "STRING_TYPE"); "UNKNOWN" for any other value.
std::string_view TokenTypeName(TokenType type);

constexpr bool IsTypeKeyword(TokenType t) {
  return t >= TokenType::kInt && t <= TokenType::kStringType;
}
constexpr bool IsCompoundAssign(TokenType t) {
  return t >= TokenType::kPlusAssign && t <= TokenType::kFloorDivideAssign;
}
constexpr bool IsKeyword(TokenType t) { return t >= TokenType::kVar && t <= TokenType::kAny; }

// A file name interned for the whole process: a 4-byte number standing for the text, so that
// tokens, syntax nodes and source maps carry a small position. 0 is the empty name. Interning
// is thread-safe, reading the text takes no lock; the number of distinct names is the number of
// files a run touches.
class FileName {
 public:
  FileName() = default;
  // Interns name (the empty name needs no entry).
  explicit FileName(std::string_view name);

  std::string_view view() const;
  operator std::string_view() const { return view(); }
  bool empty() const { return id_ == 0; }
  bool operator==(const FileName&) const = default;
  friend bool operator==(const FileName& a, std::string_view b) { return a.view() == b; }

 private:
  uint32_t id_ = 0;
};

// The interned form of name; FileName(name) does the same.
inline FileName InternFilename(std::string_view name) { return FileName(name); }

// A place in a source text. Line from 1; Column in bytes from 1 (0 for a line break).
struct Position {
  int Line = 0;
  int Column = 0;
  FileName Filename;  // may be empty

  // "file:line:col", or "line:col" without a file name.
  std::string String() const;
  bool operator==(const Position&) const = default;
};

static_assert(sizeof(Position) == 12);

struct Token {
  TokenType Type = TokenType::kIllegal;
  // Lexeme for operators, names, keywords and numbers; resolved content for strings; "\n"
  // (backslash, n) for NEWLINE; empty for EOF; the character or message for ILLEGAL.
  std::string Value;
  int Line = 0;
  int Column = 0;
  FileName Filename;  // may be empty

  Position Pos() const { return Position{Line, Column, Filename}; }
  // "{Type: %s, Value: %s, %s:%d:%d}", or "{Type: %s, Value: %s, Line: %d, Column: %d}"
  // without a file name; the value is inserted unchanged.
  std::string String() const;
};

struct KeywordEntry {
  std::string_view Word;
  TokenType Type;
};

// The 46 reserved words in table order (`var` first, `any` last). The look-ups below read a
// packed copy, so the program holds no table of views for the loader to rewrite at start.
inline constexpr int kKeywordCount = 46;
inline constexpr KeywordEntry kKeywords[kKeywordCount] = {
    {"var", TokenType::kVar},
    {"const", TokenType::kConst},
    {"do", TokenType::kDo},
    {"int", TokenType::kInt},
    {"int8", TokenType::kInt8},
    {"int16", TokenType::kInt16},
    {"int32", TokenType::kInt32},
    {"int64", TokenType::kInt64},
    {"uint", TokenType::kUint},
    {"uint8", TokenType::kUint8},
    {"uint16", TokenType::kUint16},
    {"uint32", TokenType::kUint32},
    {"uint64", TokenType::kUint64},
    {"uintptr", TokenType::kUintptr},
    {"float32", TokenType::kFloat32},
    {"float64", TokenType::kFloat64},
    {"bool", TokenType::kBool},
    {"string", TokenType::kStringType},
    {"error", TokenType::kErrorType},
    {"if", TokenType::kIf},
    {"else", TokenType::kElse},
    {"for", TokenType::kFor},
    {"func", TokenType::kFunc},
    {"function", TokenType::kFunction},
    {"return", TokenType::kReturn},
    {"defer", TokenType::kDefer},
    {"and", TokenType::kAnd},
    {"or", TokenType::kOr},
    {"not", TokenType::kNot},
    {"import", TokenType::kImport},
    {"as", TokenType::kAs},
    {"None", TokenType::kNone},
    {"true", TokenType::kTrue},
    {"false", TokenType::kFalse},
    {"switch", TokenType::kSwitch},
    {"case", TokenType::kCase},
    {"default", TokenType::kDefault},
    {"match", TokenType::kMatch},
    {"in", TokenType::kIn},
    {"break", TokenType::kBreak},
    {"continue", TokenType::kContinue},
    {"map", TokenType::kMap},
    {"type", TokenType::kType},
    {"struct", TokenType::kStruct},
    {"package", TokenType::kPackage},
    {"any", TokenType::kAny},
};

// Exact, case-sensitive look-up of a reserved word.
std::optional<TokenType> LookupKeyword(std::string_view word);

// Kind of an identifier-shaped word: BLANK_IDENTIFIER for "_", the keyword's kind, or
// IDENTIFIER.
TokenType LookupIdent(std::string_view word);

}  // namespace morvith::syntax
