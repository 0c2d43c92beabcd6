// Parser core (construction, token window, messages, the program loop), statements, blocks
// and control flow.
#include "syntax/parser.h"

#include <fmt/format.h>

#include <array>

#include "term/trace.h"

namespace morvith::syntax {
namespace trace = term::trace;

namespace {

using TT = TokenType;

// Indexed by token kind and built at compile time. Kinds without a set() line keep 0, which
// PrecedenceOf reads as "no entry", so a level whose value is 0 would look the same as a missing
// one. Levels are narrowed to int8_t and must fit in it.
constexpr std::array<int8_t, kTokenTypeCount> kPrecedences = [] {
  std::array<int8_t, kTokenTypeCount> t{};
  auto set = [&t](TT type, Precedence p) { t[static_cast<size_t>(type)] = static_cast<int8_t>(p); };
  set(TT::kAnd, kLogical);
  set(TT::kOr, kLogical);
  set(TT::kDoubleAnd, kLogical);
  set(TT::kDoubleOr, kLogical);
  set(TT::kBitwiseOr, kBitwiseOr);
  set(TT::kBitwiseXor, kBitwiseXor);
  set(TT::kBitwiseAnd, kBitwiseAnd);
  set(TT::kEq, kEquals);
  set(TT::kNeq, kEquals);
  set(TT::kLt, kCompare);
  set(TT::kGt, kCompare);
  set(TT::kLte, kCompare);
  set(TT::kGte, kCompare);
  set(TT::kLeftShift, kShift);
  set(TT::kRightShift, kShift);
  set(TT::kPlus, kSum);
  set(TT::kMinus, kSum);
  set(TT::kMultiply, kProduct);
  set(TT::kDivide, kProduct);
  set(TT::kModulo, kProduct);
  set(TT::kFloorDivide, kProduct);
  set(TT::kExponent, kPower);
  set(TT::kPipeForward, kPostfix);
  set(TT::kIncrement, kPostfix);
  set(TT::kDecrement, kPostfix);
  set(TT::kLparen, kCall);
  set(TT::kDot, kCall);
  set(TT::kLbracket, kIndex);
  return t;
}();

// Tokens at which the program loop resumes after a statement that failed.
bool isRecoveryPoint(TT t) {
  // kEof has to stay in this list: the lexer hands out EOF tokens forever, so the skipping loop in
  // ParseProgram would never end without it. A semicolon is not a recovery point, so skipping runs
  // on past it.
  switch (t) {
    case TT::kVar:
    case TT::kConst:
    case TT::kIf:
    case TT::kFor:
    case TT::kFunc:
    case TT::kFunction:
    case TT::kReturn:
    case TT::kImport:
    case TT::kSwitch:
    case TT::kType:
    case TT::kNewline:
    case TT::kEof:
      return true;
    default:
      return false;
  }
}

bool isTerminator(TT t) { return t == TT::kNewline || t == TT::kSemicolon; }

std::string positionSuffix(const Token& t) {
  if (!t.Filename.empty()) return fmt::format(" at {}:{}:{}", t.Filename.view(), t.Line, t.Column);
  return fmt::format(" at line {}:{}", t.Line, t.Column);
}

}  // namespace

// Total over any value: a kind past the end of the table and a kind with no entry both give
// kLowest, so callers need no check of their own.
int PrecedenceOf(TokenType type) {
  auto i = static_cast<size_t>(type);
  if (i >= kPrecedences.size() || kPrecedences[i] == 0) return kLowest;
  return kPrecedences[i];
}

// Counts the filled entries; each comparison adds 0 or 1, so kinds left at 0 do not count.
int PrecedenceTableSize() {
  int n = 0;
  for (auto p : kPrecedences) n += p != 0;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Construction and token window.

Parser::Parser(Lexer& lexer) : lexer_(&lexer) {
  // Before the first advance the window holds zero tokens, of kind 0 (NUMBER) as in the trace
  // log's first "Advancing tokens" lines.
  curToken_.Type = TT::kNumber;
  peekToken_.Type = TT::kNumber;
  auto done = trace::LogFunction("parser.New");
  if (trace::Enabled()) [[unlikely]] {
    trace::LogWithTimestamp("STEP", "Creating new parser");
    trace::LogWithTimestamp("STEP", "Registering prefix and infix parse functions complete");
    trace::LogWithTimestamp("STEP", "Reading initial tokens");
  }
  // Two advances fill the window. The first only moves the placeholder out of peekToken_ and reads
  // the first real token behind it; the second makes that token current.
  nextToken();
  nextToken();
  if (trace::Enabled()) [[unlikely]] {
    trace::LogWithTimestamp("STEP", "Parser created successfully - curToken: %s, peekToken: %s",
                            TokenTypeName(curToken_.Type), TokenTypeName(peekToken_.Type));
  }
}

void Parser::nextToken() {
  if (trace::Enabled()) [[unlikely]] {
    trace::LogWithTimestamp("STEP", "Advancing tokens - current: %s '%s' -> next: %s '%s'",
                            TokenTypeName(curToken_.Type), curToken_.Value,
                            TokenTypeName(peekToken_.Type), peekToken_.Value);
  }
  // The order matters: peekToken_ is moved from here and refilled on the next line. The lexer's
  // cursor therefore stands after peekToken_, not after curToken_, which is why a rewind has to
  // restore both tokens along with the cursor.
  curToken_ = std::move(peekToken_);
  peekToken_ = lexer_->NextToken();
  if (trace::Enabled()) [[unlikely]] {
    trace::LogWithTimestamp("STEP", "After advance - current: %s '%s', peek: %s '%s'",
                            TokenTypeName(curToken_.Type), curToken_.Value,
                            TokenTypeName(peekToken_.Type), peekToken_.Value);
  }
}

// Puts back the lexer cursor and both window tokens, and nothing else. Messages recorded since the
// snapshot stay in errors_, so a look-ahead that may report must account for them itself. The
// snapshot is taken by value, and its tokens are moved out.
void Parser::rewind(Snapshot s) {
  lexer_->rewind(s.lexer);
  curToken_ = std::move(s.cur);
  peekToken_ = std::move(s.peek);
}

// On a match the expected token becomes the current one. On a mismatch the failure is reported
// here, so callers can simply return null without adding a message.
bool Parser::expectPeek(TokenType t) {
  if (peekIs(t)) {
    nextToken();
    return true;
  }
  peekError(t);
  return false;
}

// Also takes the blank identifier, which a plain expectPeek(kIdentifier) refuses. A mismatch is
// reported as a missing identifier.
bool Parser::expectPeekIdentifier() {
  if (peekIs(TT::kIdentifier) || peekIs(TT::kBlankIdentifier)) {
    nextToken();
    return true;
  }
  peekError(TT::kIdentifier);
  return false;
}

// For import names, which may be bare or quoted. The message on a mismatch mentions the identifier
// only.
bool Parser::expectPeekIdentOrString() {
  if (peekIs(TT::kIdentifier) || peekIs(TT::kString)) {
    nextToken();
    return true;
  }
  peekError(TT::kIdentifier);
  return false;
}

// Succeeds without moving when the brace is already current, otherwise it must be the next token.
// Either way success leaves `{` current, which is where parseBlockStatement starts.
bool Parser::expectPeekBlock() {
  if (curIs(TT::kLbrace)) return true;
  return expectPeek(TT::kLbrace);
}

// Leaves the last newline current and the first other token in peek, so a following expectPeek
// works as if the newlines were not there: for `c`, newline, `{` the window ends as newline, `{`.
// Semicolons are not skipped.
void Parser::skipPeekNewlines() {
  while (peekIs(TT::kNewline)) nextToken();
}

// ---------------------------------------------------------------------------------------------
// Messages.

void Parser::record(std::string message) {
  // Messages are dropped silently once the parser has given up or the list is full. Parsing itself
  // goes on, so an unchanged errors_.size() does not prove that nothing went wrong.
  if (abandoned_ || errors_.size() >= kMaxParserErrors) return;
  errors_.push_back(std::move(message));
}

void Parser::addError(std::string_view message, const Token& at) {
  std::string text(message);
  text += positionSuffix(at);
  record(std::move(text));
}

// The position is that of the token found, not of the place where the expected one was missing.
void Parser::expectedError(TokenType expected, const Token& got) {
  record(fmt::format("expected next token to be {}, got {} instead{}", TokenTypeName(expected),
                     TokenTypeName(got.Type), positionSuffix(got)));
}

// Only `&&` and `||` get a message, pointing to the word operators; for any other kind nothing is
// recorded.
void Parser::noPrefixParseFnError(TokenType type) {
  const Token& t = curToken_;
  std::string where = t.Filename.empty() ? fmt::format("line {}:{}", t.Line, t.Column)
                                         : fmt::format("{}:{}:{}", t.Filename.view(), t.Line, t.Column);
  if (type == TT::kDoubleAnd) {
    record(fmt::format("unexpected '&&' at {}. Use 'and' for logical AND operations", where));
  } else if (type == TT::kDoubleOr) {
    record(fmt::format("unexpected '||' at {}. Use 'or' for logical OR operations", where));
  }
}

// The depth goes up even when the answer is false, so the matching decrement is due in both cases.
// Depth kMaxNestingDepth is still accepted, one more is not. After the parser has given up, every
// further level is refused without another message.
bool Parser::enterNesting() {
  ++depth_;
  if (abandoned_) return false;
  if (depth_ <= kMaxNestingDepth) return true;
  // Must come before abandon(), because record() drops everything once abandoned_ is set.
  addError(fmt::format("maximum nesting depth of {} exceeded", kMaxNestingDepth));
  abandon();
  return false;
}

// Past the nesting limit the parser records nothing more and reads the rest of the input
// away, so every construct still open sees the end of input and unwinds at once.
void Parser::abandon() {
  abandoned_ = true;
  while (!curIs(TT::kEof)) nextToken();
}

// ---------------------------------------------------------------------------------------------
// Program loop.

std::unique_ptr<Program> Parser::ParseProgram() {
  auto done = trace::LogFunction("parser.ParseProgram");
  if (trace::Enabled()) [[unlikely]]
    trace::LogWithTimestamp("STEP", "Starting to parse program");
  // Taken before leading newlines are skipped, so the program's position is that of the very first
  // token.
  auto program = std::make_unique<Program>(curToken_.Pos());
  if (trace::Enabled()) [[unlikely]]
    trace::LogWithTimestamp("STEP", "Created empty program, starting statement parsing loop");

  // Looks at both window tokens before any are consumed; one with a file name is enough to make
  // the package clause required below, unless packageOptional_ is set.
  const bool hasFilename = !curToken_.Filename.empty() || !peekToken_.Filename.empty();
  while (curIs(TT::kNewline)) nextToken();

  if (hasFilename && !packageOptional_) {
    // Nothing is consumed here after the message, so the offending token is still current and is
    // parsed as the start of the first statement.
    if (!curIs(TT::kPackage)) {
      addError(fmt::format("first non-comment token must be PACKAGE, got {}",
                           TokenTypeName(curToken_.Type)));
    } else if (expectPeek(TT::kIdentifier)) {
      program->PackageName = curToken_.Value;
      nextToken();
      while (curIs(TT::kNewline) || curIs(TT::kSemicolon)) nextToken();
    } else {
      // Comes in addition to the message expectPeek has already recorded for the missing name.
      addError("malformed package declaration: expected 'package <name>'");
    }
  } else if (curIs(TT::kPackage)) {
    // Where the clause is not required it is still accepted. If the name is missing, expectPeek
    // reports it and the keyword is stepped over.
    if (expectPeek(TT::kIdentifier)) {
      program->PackageName = curToken_.Value;
      nextToken();
      while (curIs(TT::kNewline) || curIs(TT::kSemicolon)) nextToken();
    } else {
      nextToken();
    }
  }

  // A turn starts on the first token of a statement. Statement parsers mostly stop on the last
  // token of what they read rather than after it, so moving on to the next statement is this
  // loop's job.
  while (!curIs(TT::kEof)) {
    if (trace::Enabled()) [[unlikely]] {
      trace::LogWithTimestamp("STEP", "=== Parsing statement %d - current token: %s '%s' ===",
                              program->Statements.size() + 1, TokenTypeName(curToken_.Type),
                              curToken_.Value);
    }
    if (isTerminator(curToken_.Type)) {
      if (trace::Enabled()) [[unlikely]]
        trace::LogWithTimestamp("STEP", "Skipping statement terminator: %s",
                                TokenTypeName(curToken_.Type));
      nextToken();
      continue;
    }
    auto stmt = parseStatement();
    if (stmt) {
      program->Statements.push_back(std::move(stmt));
      if (trace::Enabled()) [[unlikely]] {
        trace::LogAST("STATEMENT_PARSED", "Statement", program->Statements.size(),
                      SafeString(program->Statements.back().get()));
      }
    } else {
      if (trace::Enabled()) [[unlikely]]
        trace::LogWithTimestamp("STEP", "parseStatement returned nil - skipping to next statement");
      while (!isRecoveryPoint(curToken_.Type)) nextToken();
    }
    // Terminators are consumed while still in peek, so the last one ends up current and the single
    // advance below reaches the next statement. For `a`, newline, newline, `b` this loop stops on
    // the second newline and the advance lands on `b`. Without a terminator, as in `a b`, the
    // advance goes from `a` straight to `b`.
    while (isTerminator(peekToken_.Type)) {
      if (trace::Enabled()) [[unlikely]]
        trace::LogWithTimestamp("STEP", "Consuming statement terminator: %s",
                                TokenTypeName(peekToken_.Type));
      nextToken();
    }
    if (!curIs(TT::kEof)) nextToken();
    while (curIs(TT::kNewline)) {
      if (trace::Enabled()) [[unlikely]]
        trace::LogWithTimestamp("STEP", "Skipping extra newline");
      nextToken();
    }
  }

  if (trace::Enabled()) [[unlikely]] {
    trace::LogWithTimestamp("STEP", "Program parsing complete - parsed %d statements",
                            program->Statements.size());
    if (!errors_.empty()) {
      trace::LogError("PARSER", fmt::format("Parser has {} errors", errors_.size()));
      for (size_t i = 0; i < errors_.size(); ++i) {
        trace::LogError("PARSER", fmt::format("Error {}: {}", i + 1, errors_[i]));
      }
    }
  }
  // Returned even when messages were recorded, holding the statements that could be read; callers
  // have to look at the errors separately.
  return program;
}

// ---------------------------------------------------------------------------------------------
// Statements.

std::unique_ptr<Statement> Parser::parseStatement() {
  auto done =
      trace::LogFunction("parser.parseStatement", TokenTypeName(curToken_.Type), curToken_.Value);
  if (trace::Enabled()) [[unlikely]] {
    trace::LogWithTimestamp("STEP", "Determining statement type for token: %s '%s'",
                            TokenTypeName(curToken_.Type), curToken_.Value);
  }
  // Blocks, switch bodies and the clauses of a for loop all come back through parseStatement, so
  // this guard bounds their recursion. When it refuses, the null result travels up through loops
  // that stop at end of input.
  DepthGuard guard(*this);
  if (!guard.ok()) return nullptr;
  return parseStatementByKind();
}

// Chooses by the current token and consumes nothing first, so each method called here starts with
// its keyword or first token current. `break` and `continue` are complete after one token, which
// stays current.
std::unique_ptr<Statement> Parser::parseStatementByKind() {
  switch (curToken_.Type) {
    case TT::kVar:
      return parseVarStatement();
    case TT::kConst:
      return parseConstStatement();
    case TT::kType:
      return parseTypeStatement();
    case TT::kImport:
      return parseImportStatement();
    case TT::kIf:
      return parseIfStatement();
    case TT::kSwitch:
      return parseSwitchStatement();
    case TT::kFor:
      return parseForStatement();
    case TT::kFunc:
    case TT::kFunction:
      return parseFunctionStatement();
    case TT::kReturn:
      return parseReturnStatement();
    case TT::kDefer:
      return parseDeferStatement();
    case TT::kBreak:
      return std::make_unique<BreakStatement>(curToken_.Pos());
    case TT::kContinue:
      return std::make_unique<ContinueStatement>(curToken_.Pos());
    case TT::kLbrace:
      return parseBlockStatement();
    case TT::kIdentifier:
      return parseIdentifierStatement();
    case TT::kBlankIdentifier:
      // The blank identifier takes the assignment forms a name does, but has no print or index
      // form; anything else is read as an expression.
      if (peekIs(TT::kAssign) || peekIs(TT::kShortAssign)) return parseAssignStatement();
      if (IsCompoundAssign(peekToken_.Type)) return parseCompoundAssignStatement();
      if (peekIs(TT::kComma)) return parseMultipleAssignStatement();
      return parseExpressionStatement();
    default:
      return parseExpressionStatement();
  }
}

std::unique_ptr<Statement> Parser::parseIdentifierStatement() {
  // fmt.Println / fmt.Print at the start of a statement is a print statement.
  if (curToken_.Value == "fmt" && peekIs(TT::kDot)) {
    // The name after the dot is the third token and lies outside the two-token window, hence the
    // snapshot and two advances. The rewind happens before the decision is used, since both the
    // print path and the ordinary path must start at `fmt`. `fmt.Other` goes on as an ordinary
    // expression.
    Snapshot saved = snapshot();
    nextToken();
    nextToken();
    const bool isPrint = curToken_.Value == "Println" || curToken_.Value == "Print";
    rewind(std::move(saved));
    if (isPrint) return parsePrintStatement();
  }
  if (peekIs(TT::kAssign) || peekIs(TT::kShortAssign)) return parseAssignStatement();
  if (IsCompoundAssign(peekToken_.Type)) return parseCompoundAssignStatement();
  if (peekIs(TT::kLbracket)) return parseIndexAssignmentOrExpression();
  if (peekIs(TT::kComma)) return parseMultipleAssignStatement();

  // A field target cannot be recognised from two tokens, so the left side is read as an expression
  // first and reinterpreted if `=` follows. In `p.x = 3` the infix node for `p.x` is taken apart:
  // Left is `p`, Field is `x`, Value is 3.
  auto expr = parseExpression(kLowest);
  if (peekIs(TT::kAssign)) {
    if (auto* infix = As<InfixExpression>(expr.get());
        infix && infix->Operator == "." && As<Identifier>(infix->Right.get())) {
      nextToken();
      nextToken();
      auto value = parseExpression(kLowest);
      auto stmt = std::make_unique<FieldAssignment>(curToken_.Pos());
      stmt->Left = std::move(infix->Left);
      // The cast relies on the As<Identifier> test above. release() hands the node over to Field;
      // the emptied infix node goes away with expr.
      stmt->Field.reset(static_cast<Identifier*>(infix->Right.release()));
      stmt->Value = std::move(value);
      return stmt;
    }
  }
  auto stmt = std::make_unique<ExpressionStatement>(curToken_.Pos());
  stmt->Expr = std::move(expr);
  return stmt;
}

std::unique_ptr<Statement> Parser::parseVarStatement() {
  const Position pos = curToken_.Pos();
  if (!expectPeekIdentifier()) return nullptr;
  auto name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  nextToken();
  std::unique_ptr<TypeNode> type;
  // Remembered apart from `type`, because a type that started but failed leaves `type` null too,
  // and only a missing type should be reported below.
  const bool hasType = IsTypeStart(curToken_.Type);
  if (hasType) {
    type = parseType();
    // parseType stops on the last token of the type; step past it so the tests below see the
    // comma, the `=` or whatever ends the declaration.
    nextToken();
  }
  if (curIs(TT::kComma)) return parseMultipleVarFromFirst(pos, std::move(name), std::move(type));
  if (type && !curIs(TT::kAssign)) {
    // A declaration without a value leaves Value null. The current token is already the one after
    // the type, for instance the newline or the enclosing `}`, so this path ends one token further
    // on than the one with a value.
    auto stmt = std::make_unique<VarStatement>(pos);
    stmt->Name = std::move(name);
    stmt->Type = std::move(type);
    return stmt;
  }
  if (!curIs(TT::kAssign)) {
    // Without a type, a comma or `=` the declaration means nothing; say so rather than drop it
    // silently (a type that failed has reported already).
    if (!hasType) {
      addError(fmt::format("expected type or '=' after variable name, got {}",
                           TokenTypeName(curToken_.Type)));
    }
    return nullptr;
  }
  nextToken();
  auto value = parseExpression(kLowest);
  if (!value) return nullptr;
  auto stmt = std::make_unique<VarStatement>(pos);
  stmt->Name = std::move(name);
  stmt->Type = std::move(type);
  stmt->Value = std::move(value);
  return stmt;
}

// Expects the first token of the first value to be current and stops on the last token of the last
// value. An expression that fails is pushed as null, so later values keep their place in the list.
// The number of values is not compared with the number of names.
void Parser::parseMultipleValues(std::vector<std::unique_ptr<Expression>>& values) {
  values.push_back(parseExpression(kLowest));
  while (peekIs(TT::kComma)) {
    nextToken();
    nextToken();
    values.push_back(parseExpression(kLowest));
  }
}

// Takes over after the first name and its optional type, with the comma current. Types runs
// parallel to Names, with null for a name without a type: `var a, b int = 1, 2` gives Names a, b
// and Types null, int. Each turn ends one token past the name or type, on a comma or on what
// should be `=`.
std::unique_ptr<Statement> Parser::parseMultipleVarFromFirst(Position pos,
                                                             std::unique_ptr<Identifier> first,
                                                             std::unique_ptr<TypeNode> firstType) {
  auto stmt = std::make_unique<MultipleAssignStatement>(pos);
  stmt->IsDeclaration = true;
  stmt->Names.push_back(std::move(first));
  stmt->Types.push_back(std::move(firstType));
  while (curIs(TT::kComma)) {
    if (!expectPeekIdentifier()) return nullptr;
    stmt->Names.push_back(std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value));
    nextToken();
    if (IsTypeStart(curToken_.Type)) {
      stmt->Types.push_back(parseType());
      nextToken();
    } else {
      stmt->Types.push_back(nullptr);
    }
  }
  if (!curIs(TT::kAssign)) {
    addError("expected '=' after identifiers");
    return nullptr;
  }
  nextToken();
  parseMultipleValues(stmt->Values);
  return stmt;
}

// Follows parseVarStatement, but a value is required and there is no form with several names.
std::unique_ptr<Statement> Parser::parseConstStatement() {
  const Position pos = curToken_.Pos();
  if (!expectPeekIdentifier()) return nullptr;
  auto name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  nextToken();
  std::unique_ptr<TypeNode> type;
  if (IsTypeStart(curToken_.Type)) {
    type = parseType();
    nextToken();
  }
  if (!curIs(TT::kAssign)) {
    addError("const declaration must have a value");
    return nullptr;
  }
  nextToken();
  auto value = parseExpression(kLowest);
  if (!value) return nullptr;
  auto stmt = std::make_unique<ConstStatement>(pos);
  stmt->Name = std::move(name);
  stmt->Type = std::move(type);
  stmt->Value = std::move(value);
  return stmt;
}

std::unique_ptr<Statement> Parser::parseTypeStatement() {
  auto stmt = std::make_unique<TypeStatement>(curToken_.Pos());
  // Only a plain identifier will do; the blank identifier, which var and const accept, is refused
  // here.
  if (!expectPeek(TT::kIdentifier)) return nullptr;
  stmt->Name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  nextToken();
  stmt->Type = parseType();
  return stmt;
}

// Starts on the name or string that expectPeekIdentOrString made current. Both are stored as an
// Identifier holding the token's text, so the node does not keep which form was written. Stops on
// the name, or on the alias if there is one.
std::unique_ptr<ImportModule> Parser::parseImportModule() {
  auto module = std::make_unique<ImportModule>();
  module->Pos = curToken_.Pos();
  module->Name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  if (peekIs(TT::kAs)) {
    nextToken();
    if (!expectPeekIdentifier()) return nullptr;
    module->Alias = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  }
  return module;
}

// One module that fails discards the whole statement, including the modules already read. As each
// comma must be followed by a name or string, a trailing comma is an error.
std::unique_ptr<Statement> Parser::parseImportStatement() {
  auto stmt = std::make_unique<ImportStatement>(curToken_.Pos());
  if (!expectPeekIdentOrString()) return nullptr;
  auto module = parseImportModule();
  if (!module) return nullptr;
  stmt->Modules.push_back(std::move(module));
  while (peekIs(TT::kComma)) {
    nextToken();
    if (!expectPeekIdentOrString()) return nullptr;
    module = parseImportModule();
    if (!module) return nullptr;
    stmt->Modules.push_back(std::move(module));
  }
  return stmt;
}

std::unique_ptr<Statement> Parser::parseAssignStatement() {
  auto stmt = std::make_unique<AssignStatement>(curToken_.Pos());
  stmt->Name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  // Read while the operator is still in peek; the caller has checked that it is `=` or `:=`. The
  // two advances then pass over the operator to the first token of the value.
  stmt->IsShort = peekIs(TT::kShortAssign);
  nextToken();
  nextToken();
  // Value is null if the expression fails, yet the statement is still returned; var and const
  // return null in that case.
  stmt->Value = parseExpression(kLowest);
  return stmt;
}

std::unique_ptr<Statement> Parser::parseCompoundAssignStatement() {
  auto stmt = std::make_unique<CompoundAssignStatement>(curToken_.Pos());
  stmt->Name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  nextToken();
  // The operator's text has to be taken between the two advances, the only moment when it is the
  // current token.
  stmt->Operator = InternOperator(curToken_.Value);
  nextToken();
  stmt->Value = parseExpression(kLowest);
  return stmt;
}

std::unique_ptr<Statement> Parser::parseMultipleAssignStatement() {
  auto stmt = std::make_unique<MultipleAssignStatement>(curToken_.Pos());
  stmt->Names.push_back(std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value));
  // No types can be written in this form. The nulls keep Types as long as Names, as in the `var`
  // form, which builds the same node.
  stmt->Types.push_back(nullptr);
  nextToken();
  while (curIs(TT::kComma)) {
    if (!expectPeekIdentifier()) return nullptr;
    stmt->Names.push_back(std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value));
    stmt->Types.push_back(nullptr);
    nextToken();
  }
  if (!curIs(TT::kShortAssign) && !curIs(TT::kAssign)) {
    addError("expected ':=' or '=' after identifiers");
    return nullptr;
  }
  // Has to be read before the advance; afterwards the current token belongs to the first value.
  stmt->IsShort = curIs(TT::kShortAssign);
  nextToken();
  parseMultipleValues(stmt->Values);
  return stmt;
}

std::unique_ptr<Statement> Parser::parseIndexAssignmentOrExpression() {
  // Tries `name[index] = value` first and falls back to an expression. `xs[i] = v` is settled in
  // one pass, while `xs[i] + 1` is only known not to be an assignment after the `]`, and is then
  // read again from this snapshot.
  Snapshot saved = snapshot();
  const size_t errorsBefore = errors_.size();
  const Position pos = curToken_.Pos();
  auto target = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  nextToken();
  nextToken();
  // A slice (`xs[:n]`, `xs[i:j]`) is never assigned to: read it as an expression straight away
  // rather than reporting the colon as a missing `]`.
  if (curIs(TT::kColon)) {
    rewind(std::move(saved));
    return parseExpressionStatement();
  }
  // The key comes from the first token of the index, which the second reading reaches again after
  // the rewind. Statements nested inside the index start their own indexes at other tokens, so
  // their entries stay apart.
  const int64_t indexKey = tokenKey(curToken_);
  auto index = parseExpression(kLowest);
  // Both the count and the snapshot must be taken before `]` is consumed, so that they describe
  // the state right after the index and nothing later.
  const size_t errorsAfter = errors_.size();
  Snapshot afterIndex = snapshot();
  if (peekIs(TT::kRbracket)) {
    nextToken();
    if (peekIs(TT::kAssign)) {
      nextToken();
      nextToken();
      auto stmt = std::make_unique<IndexAssignStatement>(pos);
      stmt->Left = std::move(target);
      stmt->Index = std::move(index);
      stmt->Value = parseExpression(kLowest);
      return stmt;
    }
  } else if (!peekIs(TT::kColon)) {
    // Peek is known not to be `]` here, so this call cannot succeed; it is made for its message.
    expectPeek(TT::kRbracket);
    return parseExpressionStatement();
  }
  // Not an assignment: read the statement again as an expression. The index just parsed is
  // handed to that second reading instead of being parsed again, which would make nested
  // statements inside the brackets cost twice per level.
  if (!abandoned_) {
    IndexMemo memo;
    memo.node = std::move(index);
    // The rewind below does not take messages back, so those from the index are already in
    // errors_, between errorsBegin and errorsEnd. If there were 2 before and 3 after, the index
    // recorded entry 2.
    memo.errorsBegin = errorsBefore;
    memo.errorsEnd = errorsAfter;
    memo.after = std::move(afterIndex);
    indexMemo_[indexKey] = std::move(memo);
  }
  rewind(std::move(saved));
  auto stmt = parseExpressionStatement();
  // Erased whether or not the second reading used it, so no entry outlives the statement it was
  // made for.
  indexMemo_.erase(indexKey);
  return stmt;
}

// Never returns null: a failed expression gives a statement with a null Expr. ParseProgram
// therefore treats it as read and moves on, without skipping to a recovery point.
std::unique_ptr<Statement> Parser::parseExpressionStatement() {
  auto stmt = std::make_unique<ExpressionStatement>(curToken_.Pos());
  stmt->Expr = parseExpression(kLowest);
  return stmt;
}

std::unique_ptr<Statement> Parser::parsePrintStatement() {
  auto stmt = std::make_unique<PrintStatement>(curToken_.Pos());
  if (!expectPeek(TT::kDot)) return nullptr;
  if (!expectPeek(TT::kIdentifier)) {
    // The position is passed explicitly, since the offending token is still in peek after the
    // failed expectPeek.
    addError("expected function name after 'fmt.'", peekToken_);
    return nullptr;
  }
  stmt->FunctionName = curToken_.Value;
  if (!expectPeek(TT::kLparen)) return nullptr;
  // If the list fails the statement is kept with no arguments.
  if (auto args = parseExpressionList(TT::kRparen)) stmt->Arguments = std::move(*args);
  return stmt;
}

std::unique_ptr<Statement> Parser::parseReturnStatement() {
  auto stmt = std::make_unique<ReturnStatement>(curToken_.Pos());
  // A newline or semicolon right after the keyword means there are no values; it is left in peek
  // for the caller to consume.
  if (isTerminator(peekToken_.Type)) return stmt;
  nextToken();
  // `return (a, b)` and an arrow function `(a, b)` begin alike, so the parenthesised part is read
  // as a list and what follows decides: with an arrow next the names become parameters, otherwise
  // the list becomes the returned values.
  if (curIs(TT::kLparen)) {
    auto list = parseExpressionList(TT::kRparen);
    if (!list) return nullptr;
    // Stays true for an empty list, so `()` followed by an arrow counts as a function without
    // parameters.
    bool allNames = true;
    for (const auto& e : *list) allNames = allNames && As<Identifier>(e.get()) != nullptr;
    if (peekIs(TT::kArrow) && allNames) {
      nextToken();
      std::vector<std::unique_ptr<Identifier>> params;
      // allNames has shown each element to be an Identifier, which the cast needs. Ownership moves
      // one by one and leaves null pointers in the list, which is not used again on this path.
      for (auto& e : *list) params.emplace_back(static_cast<Identifier*>(e.release()));
      auto arrow = parseArrowFunctionBody(std::move(params));
      if (!arrow) return nullptr;
      stmt->Values.push_back(std::move(arrow));
    } else {
      stmt->Values = std::move(*list);
    }
  } else {
    parseMultipleValues(stmt->Values);
  }
  if (peekIs(TT::kSemicolon)) nextToken();
  return stmt;
}

std::unique_ptr<Statement> Parser::parseDeferStatement() {
  auto stmt = std::make_unique<DeferStatement>(curToken_.Pos());
  nextToken();
  stmt->Call = parseExpression(kLowest);
  if (peekIs(TT::kSemicolon)) nextToken();
  return stmt;
}

// ---------------------------------------------------------------------------------------------
// Blocks and control flow.

std::unique_ptr<BlockStatement> Parser::parseBlockStatement() {
  // Expects `{` to be current. parseBlockItem returns null only at `}` or at end of input, and
  // closeBlock tells the two apart. On success `}` stays current, like the last token of any other
  // statement.
  auto block = std::make_unique<BlockStatement>(curToken_.Pos());
  nextToken();
  while (auto stmt = parseBlockItem()) block->Statements.push_back(std::move(stmt));
  closeBlock();
  return block;
}

void Parser::closeBlock() {
  if (curIs(TT::kRbrace)) {
    // The brace remains current after the block ends, so the enclosing block would take it for its
    // own. The mark is what lets parseBlockItem and parseSwitchBlockStatement tell that it is
    // already used up.
    markClosingBrace();
  } else {
    // The input ended inside the block.
    expectedError(TT::kRbrace, curToken_);
  }
}

// Returns the next statement that could be read. Failed ones are passed over inside the loop, so
// null means the block has ended, never that a statement was bad.
std::unique_ptr<Statement> Parser::parseBlockItem() {
  while (!curIs(TT::kRbrace) && !curIs(TT::kEof)) {
    if (isTerminator(curToken_.Type)) {
      nextToken();
      continue;
    }
    auto stmt = parseStatement();
    while (isTerminator(peekToken_.Type)) nextToken();
    // A `}` that closed the statement just read (as in `{ if c { x } }` on one line) is not
    // this block's end; step over it.
    if (!curIs(TT::kEof) && (!curIs(TT::kRbrace) || curIsClosedBrace())) nextToken();
    if (stmt) return stmt;
  }
  return nullptr;
}

std::unique_ptr<Statement> Parser::parseIfStatement() {
  DepthGuard guard(*this);  // else-if chains recurse here without passing parseStatement
  if (!guard.ok()) return nullptr;
  auto stmt = std::make_unique<IfStatement>(curToken_.Pos());
  nextToken();
  stmt->Condition = parseExpression(kLowest);
  // Allows the brace to stand on a later line than the condition; the for loops do not do this.
  skipPeekNewlines();
  if (!expectPeekBlock()) return nullptr;
  stmt->Body = parseBlockStatement();
  // `else` counts only if it comes right after the closing brace in the token stream; no newlines
  // are skipped here.
  if (!peekIs(TT::kElse)) return stmt;
  nextToken();
  if (peekIs(TT::kIf)) {
    nextToken();
    // A chain nests: `if a {} else if b {} else {}` gives an outer statement whose Alternative is
    // the `if b` statement, and that one holds the last block. If the inner statement fails,
    // Alternative is null and the outer one is still returned.
    stmt->Alternative = parseIfStatement();
  } else if (peekIs(TT::kLbrace)) {
    nextToken();
    stmt->Alternative = parseBlockStatement();
  } else {
    addError("expected '{' after 'else'");
    return nullptr;
  }
  return stmt;
}

std::unique_ptr<Statement> Parser::parseSwitchStatement() {
  auto stmt = std::make_unique<SwitchStatement>(curToken_.Pos());
  nextToken();
  stmt->Value = parseExpression(kLowest);
  skipPeekNewlines();
  if (!expectPeek(TT::kLbrace)) return nullptr;
  nextToken();
  // Every turn examines the current token. Case and default bodies step past their own `}`, so a
  // `}` seen by this loop is the one that closes the switch.
  for (;;) {
    switch (curToken_.Type) {
      case TT::kCase:
        if (auto c = parseCaseStatement()) {
          stmt->Cases.push_back(std::move(c));
        } else {
          nextToken();
        }
        break;
      case TT::kDefault:
        // Here the newlines are skipped as current tokens, so the brace is tested in curToken_ and
        // not in peek as it is for a case.
        nextToken();
        while (curIs(TT::kNewline)) nextToken();
        if (!curIs(TT::kLbrace)) {
          addError("expected '{' after 'default'");
          return nullptr;
        }
        // If there are several defaults the last one read replaces the others.
        stmt->Default = parseSwitchBlockStatement();
        break;
      case TT::kRbrace:
        markClosingBrace();
        return stmt;
      case TT::kEof:
        // The missing brace is reported, but the cases read so far are still returned.
        expectedError(TT::kRbrace, curToken_);
        return stmt;
      default:
        // Passes over newlines between cases, along with any other token that starts neither a
        // case nor a default.
        nextToken();
        break;
    }
  }
}

std::unique_ptr<CaseStatement> Parser::parseCaseStatement() {
  auto stmt = std::make_unique<CaseStatement>(curToken_.Pos());
  nextToken();
  parseMultipleValues(stmt->Values);
  skipPeekNewlines();
  if (!expectPeek(TT::kLbrace)) return nullptr;
  stmt->Body = parseSwitchBlockStatement();
  return stmt;
}

std::unique_ptr<BlockStatement> Parser::parseSwitchBlockStatement() {
  // Differs from parseBlockStatement in where it stops: it consumes its own `}` and leaves the
  // token after it current, so the brace needs no mark. A `case`, a `default` or the end of input
  // also ends the body; these are left current for the switch loop and give no message here.
  auto block = std::make_unique<BlockStatement>(curToken_.Pos());
  nextToken();
  for (;;) {
    switch (curToken_.Type) {
      case TT::kCase:
      case TT::kDefault:
      case TT::kEof:
        return block;
      case TT::kRbrace:
        nextToken();
        return block;
      case TT::kSemicolon:
      case TT::kNewline:
        nextToken();
        continue;
      default:
        break;
    }
    if (auto stmt = parseStatement()) block->Statements.push_back(std::move(stmt));
    while (isTerminator(peekToken_.Type)) nextToken();
    // In `case 1 { if c { x } }` the inner `}` is current after the `if`, but marked as closed, so
    // it is no boundary and is stepped over; the next `}` then ends the body. In all other cases
    // the advance gets past the statement just read, even one that failed.
    const bool boundary = curIs(TT::kCase) || curIs(TT::kDefault) || curIs(TT::kEof) ||
                          (curIs(TT::kRbrace) && !curIsClosedBrace());
    if (!boundary) nextToken();
  }
}

std::unique_ptr<Statement> Parser::parseForStatement() {
  // Steps past the keyword, so the position given to all three loop forms is that of the token
  // after `for`.
  nextToken();
  const Position pos = curToken_.Pos();
  // Two tokens decide the form. `for k, v in m {` and `for x in m {` go to the for-in parser, `for
  // i := 0; i < 3; i++ {` to the three-clause one, and the rest, such as `for n < 3 {`, is read as
  // a bare condition.
  if (curIs(TT::kIdentifier) && (peekIs(TT::kIn) || peekIs(TT::kComma))) {
    return parseForInStatement(pos);
  }
  if (curIs(TT::kIdentifier) && (peekIs(TT::kAssign) || peekIs(TT::kShortAssign))) {
    return parseTraditionalForStatement(pos);
  }
  return parseForWhileModeStatement(pos);
}

// Starts on the first name. Names are kept as plain text, not as Identifier nodes, and there may
// be any number of them before `in`.
std::unique_ptr<Statement> Parser::parseForInStatement(Position pos) {
  auto stmt = std::make_unique<ForInStatement>(pos);
  stmt->Identifiers.push_back(curToken_.Value);
  while (peekIs(TT::kComma)) {
    nextToken();
    if (!expectPeek(TT::kIdentifier)) return nullptr;
    stmt->Identifiers.push_back(curToken_.Value);
  }
  if (!expectPeek(TT::kIn)) return nullptr;
  nextToken();
  stmt->Iterable = parseExpression(kLowest);
  if (!expectPeek(TT::kLbrace)) return nullptr;
  stmt->Body = parseBlockStatement();
  return stmt;
}

std::unique_ptr<Statement> Parser::parseTraditionalForStatement(Position pos) {
  auto stmt = std::make_unique<ForStatement>(pos);
  stmt->Init = parseStatement();
  // Init stops on its last token, so the semicolon must still be in peek. For `i := 0; i < 3;` the
  // window is `0`, `;` here; expectPeek makes `;` current and the advance below reaches the second
  // `i`.
  if (!expectPeek(TT::kSemicolon)) return nullptr;
  nextToken();
  stmt->Condition = parseExpression(kLowest);
  if (!expectPeek(TT::kSemicolon)) return nullptr;
  nextToken();
  stmt->Update = parseStatement();
  if (!expectPeek(TT::kLbrace)) return nullptr;
  stmt->Body = parseBlockStatement();
  return stmt;
}

std::unique_ptr<Statement> Parser::parseForWhileModeStatement(Position pos) {
  // Uses the same node as the three-clause form and sets only Condition and Body, so Init and
  // Update being unset is what marks this form.
  auto stmt = std::make_unique<ForStatement>(pos);
  stmt->Condition = parseExpression(kLowest);
  if (!expectPeek(TT::kLbrace)) return nullptr;
  stmt->Body = parseBlockStatement();
  return stmt;
}

}  // namespace morvith::syntax
