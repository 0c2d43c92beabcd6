// The parser: turns the tokens of one lexer into one Program. Statements are read by recursive
// descent, expressions by precedence climbing. It never stops at an error: every problem
// becomes a message ending in " at <position>", collected in order for the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/token.h"

namespace morvith::syntax {

// Binding levels of the expression parser; a token kind without an entry has kLowest.
enum Precedence : int {
  kLowest = 1,
  kLogical = 2,     // and or && ||
  kBitwiseOr = 3,   // |
  kBitwiseXor = 4,  // ^
  kBitwiseAnd = 5,  // &
  kEquals = 6,      // == !=
  kCompare = 7,     // < > <= >=
  kShift = 8,       // << >>
  kSum = 9,         // + -
  kProduct = 10,    // * / % </
  kPower = 11,      // ** (right-associative)
  kPrefix = 12,     // operand of a prefix operator
  kPostfix = 13,    // |> ++ --
  kCall = 14,       // ( .
  kIndex = 15,      // [
};

// Kinds that can begin a type annotation: IDENTIFIER, the type keywords with `error`,
// `function`, `map`, `struct` and `any`.
constexpr bool IsTypeStart(TokenType t) {
  return t == TokenType::kIdentifier || (t >= TokenType::kInt && t <= TokenType::kErrorType) ||
         t == TokenType::kFunction || t == TokenType::kMap || t == TokenType::kStruct ||
         t == TokenType::kAny;
}

// The level of a token kind (kLowest when it has none).
int PrecedenceOf(TokenType type);
// Number of token kinds with a level of their own (28).
int PrecedenceTableSize();

// Deepest nesting of statements, expressions, types and patterns (operator chains included)
// the parser accepts; deeper input gets one message and the rest of the text is skipped.
inline constexpr int kMaxNestingDepth = 1000;
// Messages kept per parse; later ones are dropped. Far beyond what any report shows, it bounds
// memory when one fault is reported again at every level of a nested construct.
inline constexpr size_t kMaxParserErrors = 10000;

class Parser {
 public:
  // The lexer is owned by the caller and must outlive the parser.
  explicit Parser(Lexer& lexer);
  static Parser New(Lexer& lexer) { return Parser(lexer); }

  Parser(Parser&&) = default;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses the whole input; never returns null. Call once.
  std::unique_ptr<Program> ParseProgram();
  // Lets input that names a file go without a package header (blocks typed into the shell and
  // files it loads); a header that is present is still read.
  void SetPackageOptional() { packageOptional_ = true; }
  // Messages in the order they were recorded.
  const std::vector<std::string>& Errors() const { return errors_; }

  // Makes ParseProgram drop the body of each top-level function and method (generic ones
  // excepted) as
  // soon as it has been read and checked for syntax errors, keeping where it starts, so that a
  // large program's bodies are never all in memory at once. ReparseBody reads one again.
  void DeferBodies() { deferBodies_ = true; }
  // A dropped body, read again from the lexer's text: the same tree the first reading made.
  // Only after ParseProgram, on the parser that read it, and while its lexer lives.
  std::unique_ptr<BlockStatement> ReparseBody(const FunctionStatement::BodyStart& start);

 private:
  friend class BodyStream;

  // Lexer cursor and token window, for speculative look-ahead.
  struct Snapshot {
    Lexer::Snapshot lexer;
    Token cur;
    Token peek;
  };
  // An index expression parsed while deciding whether a statement is an index assignment,
  // kept so that re-reading the statement as an expression does not parse it a second time.
  struct IndexMemo {
    std::unique_ptr<Expression> node;
    size_t errorsBegin = 0;  // the messages its parse recorded, as a range of errors_
    size_t errorsEnd = 0;
    Snapshot after;
  };
  class DepthGuard;

  // Token stream.
  void nextToken();
  Snapshot snapshot() const { return Snapshot{lexer_->snapshot(), curToken_, peekToken_}; }
  void rewind(Snapshot s);
  bool curIs(TokenType t) const { return curToken_.Type == t; }
  bool peekIs(TokenType t) const { return peekToken_.Type == t; }
  bool expectPeek(TokenType t);
  bool expectPeekIdentifier();
  bool expectPeekIdentOrString();
  bool expectPeekBlock();
  // Puts the parser where the first reading stood at a dropped body's `{`.
  void rewindToBody(const FunctionStatement::BodyStart& start);
  // Reads a top-level body at the current `{`: dropped (its start kept in `deferred`) when
  // bodies are deferred, else returned.
  std::unique_ptr<BlockStatement> parseTopLevelBody(FunctionStatement::BodyStart& deferred,
                                                    const Lexer::Snapshot& afterBrace);
  void skipPeekNewlines();
  int peekPrecedence() const { return PrecedenceOf(peekToken_.Type); }
  int curPrecedence() const { return PrecedenceOf(curToken_.Type); }

  // Messages.
  void record(std::string message);
  void addError(std::string_view message, const Token& at);
  void addError(std::string_view message) { addError(message, curToken_); }
  void peekError(TokenType expected) { expectedError(expected, peekToken_); }
  // "expected next token to be <expected>, got <got's type> instead" at `got`.
  void expectedError(TokenType expected, const Token& got);
  void noPrefixParseFnError(TokenType type);
  // Gives up on the rest of the input after the nesting limit was hit.
  void abandon();
  bool enterNesting();

  // Closing braces: a construct that ends on a `}` remembers it, so that a block can tell its
  // own `}` from the last token of the statement before it.
  void markClosingBrace() { closedBrace_ = tokenKey(curToken_); }
  bool curIsClosedBrace() const {
    return curIs(TokenType::kRbrace) && closedBrace_ == tokenKey(curToken_);
  }
  static int64_t tokenKey(const Token& t) {
    return (static_cast<int64_t>(t.Line) << 32) | static_cast<uint32_t>(t.Column);
  }

  // Statements.
  std::unique_ptr<Statement> parseStatement();
  std::unique_ptr<Statement> parseStatementByKind();
  std::unique_ptr<Statement> parseIdentifierStatement();
  std::unique_ptr<Statement> parseVarStatement();
  std::unique_ptr<Statement> parseMultipleVarFromFirst(Position pos,
                                                       std::unique_ptr<Identifier> first,
                                                       std::unique_ptr<TypeNode> firstType);
  std::unique_ptr<Statement> parseConstStatement();
  std::unique_ptr<Statement> parseTypeStatement();
  std::unique_ptr<Statement> parseImportStatement();
  std::unique_ptr<ImportModule> parseImportModule();
  std::unique_ptr<Statement> parseAssignStatement();
  std::unique_ptr<Statement> parseCompoundAssignStatement();
  std::unique_ptr<Statement> parseMultipleAssignStatement();
  void parseMultipleValues(std::vector<std::unique_ptr<Expression>>& values);
  std::unique_ptr<Statement> parseIndexAssignmentOrExpression();
  std::unique_ptr<Statement> parseExpressionStatement();
  std::unique_ptr<Statement> parsePrintStatement();
  std::unique_ptr<Statement> parseReturnStatement();
  std::unique_ptr<Statement> parseDeferStatement();

  // Blocks and control flow.
  std::unique_ptr<BlockStatement> parseBlockStatement();
  // The next statement of the block being read (the `{` already passed); null at the block's
  // closing brace or the end of the input, which is then the current token.
  std::unique_ptr<Statement> parseBlockItem();
  // At the end of a block's statements: marks its `}`, or reports that the input ended first.
  void closeBlock();
  std::unique_ptr<Statement> parseIfStatement();
  std::unique_ptr<Statement> parseSwitchStatement();
  std::unique_ptr<CaseStatement> parseCaseStatement();
  std::unique_ptr<BlockStatement> parseSwitchBlockStatement();
  std::unique_ptr<Statement> parseForStatement();
  std::unique_ptr<Statement> parseForInStatement(Position pos);
  std::unique_ptr<Statement> parseTraditionalForStatement(Position pos);
  std::unique_ptr<Statement> parseForWhileModeStatement(Position pos);

  // Expressions.
  std::unique_ptr<Expression> parseExpression(int level);
  std::unique_ptr<Expression> parsePrefix(bool& found);
  bool hasInfix(TokenType t) const;
  std::unique_ptr<Expression> parseInfix(std::unique_ptr<Expression> left);
  // Steps onto the operator at the peek token and applies it to `left`.
  void applyNextInfix(std::unique_ptr<Expression>& left);
  std::unique_ptr<Expression> parseIdentifierOrArrowFunction();
  std::unique_ptr<Expression> parseIdentifier();
  std::unique_ptr<Expression> parseIntegerLiteral();
  std::unique_ptr<Expression> parseFloatLiteral();
  std::unique_ptr<Expression> parseStringLiteral();
  std::unique_ptr<Expression> parseBooleanLiteral();
  std::unique_ptr<Expression> parsePrefixExpression();
  std::unique_ptr<Expression> parsePrefixIncrementDecrement();
  std::unique_ptr<Expression> parsePostfixIncrementDecrement(std::unique_ptr<Expression> left);
  std::unique_ptr<Expression> parseInfixExpression(std::unique_ptr<Expression> left);
  std::unique_ptr<Expression> parsePipeForward(std::unique_ptr<Expression> left);
  std::unique_ptr<Expression> parseCallExpression(std::unique_ptr<Expression> function);
  std::optional<std::vector<std::unique_ptr<Expression>>> parseExpressionList(TokenType end);
  std::unique_ptr<Expression> parseArrayLiteral();
  std::unique_ptr<Expression> parseIndexExpression(std::unique_ptr<Expression> left);
  std::unique_ptr<Expression> parseSliceEnd(Position pos, std::unique_ptr<Expression> left,
                                            std::unique_ptr<Expression> start);
  std::unique_ptr<Expression> parseIndexOperand();
  std::unique_ptr<Expression> parseFieldAccess(std::unique_ptr<Expression> left);
  std::unique_ptr<Expression> parseDoExpression();
  std::unique_ptr<Expression> parseTypeOrTypedArray();
  std::unique_ptr<Expression> parseErrorInfixExpression();

  // Parentheses, arrow functions and composite literals.
  std::unique_ptr<Expression> parseGroupedExpression();
  std::unique_ptr<Expression> parseIdentifierParenContext();
  std::unique_ptr<Expression> parseMultiParameterArrowFunction(std::unique_ptr<Identifier> first);
  std::unique_ptr<Expression> parseSingleParamArrowFunction();
  std::unique_ptr<Expression> parseArrowFunctionBody(
      std::vector<std::unique_ptr<Identifier>> params);
  bool fillArrowBody(ArrowFunction& fn);
  std::unique_ptr<Expression> parseMapLiteral();
  std::unique_ptr<Expression> parseStructLiteral();
  std::unique_ptr<Expression> parseQualifiedStructLiteral(std::unique_ptr<Identifier> package,
                                                          std::unique_ptr<Identifier> type);
  std::unique_ptr<Expression> parseStructLiteralFields(std::unique_ptr<StructLiteral> lit,
                                                       bool qualified);
  std::unique_ptr<Expression> parseTypedArrayLiteral();
  std::unique_ptr<Expression> parseTypedArrayRest(std::unique_ptr<Identifier> package,
                                                  std::unique_ptr<Identifier> type);

  // Functions, types, structs and methods.
  std::unique_ptr<Statement> parseFunctionStatement();
  std::unique_ptr<Statement> parseMethodStatement();
  std::unique_ptr<Expression> parseAnonymousFunction();
  std::optional<std::vector<Parameter>> parseFunctionParameters();
  std::optional<std::vector<TypeParameter>> parseTypeParameters();
  std::optional<std::vector<std::unique_ptr<TypeNode>>> parseFunctionReturnTypes();
  bool parseParenthesizedTypes(std::vector<std::unique_ptr<TypeNode>>& out);
  std::unique_ptr<TypeNode> parseType();
  std::unique_ptr<TypeNode> parseFunctionType();
  std::unique_ptr<TypeNode> parseMapType();
  std::unique_ptr<TypeNode> parseStructType();

  // Match expressions and patterns.
  std::unique_ptr<Expression> parseMatchExpression();
  std::unique_ptr<MatchArm> parseMatchArm();
  std::unique_ptr<Pattern> parsePattern();
  std::unique_ptr<Pattern> parseTuplePattern();
  std::unique_ptr<Pattern> parseArrayPattern();
  bool parsePatternElements(std::vector<std::unique_ptr<Pattern>>& elements, TokenType close);
  std::unique_ptr<Expression> parseLiteralExpression();

  Lexer* lexer_;
  Token curToken_;
  Token peekToken_;
  std::vector<std::string> errors_;
  std::unordered_set<std::string> genericTypeParams_;
  std::unordered_map<int64_t, IndexMemo> indexMemo_;
  int64_t closedBrace_ = -1;
  int depth_ = 0;
  bool abandoned_ = false;
  bool packageOptional_ = false;
  bool deferBodies_ = false;
  bool nestedFunctionSeen_ = false;  // a function statement below the top level was read
};

// Dropped bodies from this many source bytes up are read again one statement at a time
// (BodyStream). Below it, reading a body whole costs less time (one reading instead of two or
// three) for little memory.
inline constexpr int64_t kStreamedBodyBytes = 64 * 1024;

// A dropped body read again one statement at a time, for bodies too large to hold whole: each
// statement is the tree the whole reading makes of it, and the caller frees it when done.
// Only after ParseProgram, on the parser that read the body, and while its lexer lives; one
// stream at a time per parser.
class BodyStream {
 public:
  BodyStream(Parser& parser, const FunctionStatement::BodyStart& start);
  ~BodyStream();
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;
  // The body's next statement; null after the last one.
  std::unique_ptr<Statement> Next();

 private:
  Parser& parser_;
};

// The bodies a parser dropped (Parser::DeferBodies), given back one top-level statement at a
// time to the passes that walk the program in order.
class DeferredBodies {
 public:
  explicit DeferredBodies(Parser& parser) : parser_(parser) {}
  // Reads the statement's dropped body again; nothing for any other statement.
  void Restore(Statement& statement);
  // Frees a restored body again.
  static void Drop(Statement& statement);

 private:
  Parser& parser_;
};

// Counts one level of nesting for as long as it lives.
class Parser::DepthGuard {
 public:
  explicit DepthGuard(Parser& p) : p_(p), ok_(p.enterNesting()) {}
  ~DepthGuard() { --p_.depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  Parser& p_;
  bool ok_;
};

}  // namespace morvith::syntax
