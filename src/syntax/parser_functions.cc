// Functions, methods, parameter lists, type annotations, match expressions and patterns.
#include <fmt/format.h>

#include <algorithm>
#include <climits>

#include "syntax/parser.h"

namespace morvith::syntax {

namespace {

using TT = TokenType;

// A return type can open with a type token or with `(`, which starts a list such as `(int,
// string)`. The parameter loop tests IsTypeStart alone, because a parameter takes a single type
// and not a list.
bool isReturnTypeStart(TT t) { return IsTypeStart(t) || t == TT::kLparen; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Functions and methods.

std::unique_ptr<Statement> Parser::parseFunctionStatement() {
  // A top-level statement is read at depth 1, so anything deeper is a function inside another
  // body. parseTopLevelBody clears this flag before a body and stores it afterwards, so it has to
  // be set before the first early return.
  if (depth_ > 1) nestedFunctionSeen_ = true;
  // A `(` straight after the keyword is a receiver, which makes this a method; a plain function
  // has its name there.
  if (peekIs(TT::kLparen)) return parseMethodStatement();
  auto fn = std::make_unique<FunctionStatement>(curToken_.Pos());
  if (!expectPeek(TT::kIdentifier)) return nullptr;
  fn->Name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  if (peekIs(TT::kLt)) {
    nextToken();
    if (auto params = parseTypeParameters()) fn->TypeParameters = std::move(*params);
    if (!expectPeek(TT::kGt)) return nullptr;
    // The names go in before the parameters are read, because parseType consults this set: in `fn
    // id<T>(x T) T` both later uses of `T` become GenericType, where an unregistered name would
    // become SimpleType.
    for (const auto& tp : fn->TypeParameters) genericTypeParams_.insert(tp.Name);
  }
  if (!expectPeek(TT::kLparen)) return nullptr;
  // A failed list leaves Parameters empty and parsing goes on to the return types and body, so one
  // bad parameter does not by itself discard the whole function.
  if (auto params = parseFunctionParameters()) fn->Parameters = std::move(*params);
  if (isReturnTypeStart(peekToken_.Type)) {
    if (auto types = parseFunctionReturnTypes()) fn->ReturnTypes = std::move(*types);
  }
  // Lets the opening brace stand on a line below the signature. It has to run before the snapshot,
  // which is only right when `{` is already the peek token.
  skipPeekNewlines();
  // The `{` is the peek token: the lexer stands just past it.
  const Lexer::Snapshot afterBrace = lexer_->snapshot();
  if (!expectPeek(TT::kLbrace)) return nullptr;
  fn->Body = parseTopLevelBody(fn->Deferred, afterBrace);
  // The names are in scope for the signature and body only; once erased, a later `T` is a
  // SimpleType again.
  for (const auto& tp : fn->TypeParameters) genericTypeParams_.erase(tp.Name);
  return fn;
}

// Called with `{` as the current token. It either returns the parsed block, or reads the body
// once, fills `deferred` and returns null. Null here is not a failure by itself: a
// `deferred.offset` of zero or more tells DeferredBodies that the body can be read again from the
// source.
std::unique_ptr<BlockStatement> Parser::parseTopLevelBody(FunctionStatement::BodyStart& deferred,
                                                          const Lexer::Snapshot& afterBrace) {
  // A generic function keeps its body in place, since rewindToBody clears the generic names and a
  // second reading would turn `T` into a SimpleType. Nested functions also stay in place, as they
  // belong to a body that is itself re-read whole.
  if (!deferBodies_ || depth_ != 1 || !genericTypeParams_.empty()) return parseBlockStatement();
  // Two positions are kept: where the lexer resumes, just past the brace, and the line and column
  // of the brace itself, from which rewindToBody rebuilds the token.
  deferred = {afterBrace.position, afterBrace.lineStart, afterBrace.line, curToken_.Line,
              curToken_.Column};
  nestedFunctionSeen_ = false;
  {
    ScratchNodes scratch;
    // Read for its errors only, dropped statement by statement: a long body is never held.
    nextToken();
    while (parseBlockItem()) {
    }
    closeBlock();
  }
  // Measured from just past the `{` to where the lexer stands once the block is closed.
  const int64_t length = lexer_->snapshot().position - afterBrace.position;
  // The difference is taken in 64 bits and capped before narrowing, so a span of 3,000,000,000 is
  // stored as 2147483647 instead of wrapping to a negative number.
  deferred.length = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
  deferred.nestedFunctions = nestedFunctionSeen_;
  return nullptr;
}

// Puts lexer, tokens and parser state back to the moment `{` was current. Whatever the parser was
// reading before is lost, so this is for use between statements and not in the middle of one.
void Parser::rewindToBody(const FunctionStatement::BodyStart& start) {
  // The state the first reading had at the `{`: no generic names, no memo, one level deep.
  // Every other piece of state was set by tokens before the body and cannot match inside it.
  lexer_->rewind(Lexer::Snapshot{start.offset, start.lineStart, start.line});
  // The lexer resumes past the brace and cannot produce it again, so the token is built by hand.
  // The next call then reads the first token of the body as the peek token, which needs the rewind
  // to have happened first.
  curToken_ = Token{TT::kLbrace, "{", start.braceLine, start.braceColumn, lexer_->file()};
  peekToken_ = lexer_->NextToken();
  genericTypeParams_.clear();
  indexMemo_.clear();
  closedBrace_ = -1;
  depth_ = 1;
}

// Each call starts with a full rewind, so bodies can be re-read in any order and more than once.
// The depth goes back to 0 afterwards, as no statement is open any more.
std::unique_ptr<BlockStatement> Parser::ReparseBody(const FunctionStatement::BodyStart& start) {
  rewindToBody(start);
  ScratchNodes scratch;
  auto body = parseBlockStatement();
  depth_ = 0;
  return body;
}

// Reads a deferred body one statement at a time instead of building the whole block. The stream
// moves the parser's own lexer and tokens, so no other body may be re-read or streamed on the same
// parser until this one is finished.
BodyStream::BodyStream(Parser& parser, const FunctionStatement::BodyStart& start)
    : parser_(parser) {
  parser_.rewindToBody(start);
  parser_.nextToken();  // past the `{`, as the block's own reading does
}

// Leaves the depth as ReparseBody does, even when the caller stops before the end of the body.
BodyStream::~BodyStream() { parser_.depth_ = 0; }

// Hands over the next statement, which the caller then owns. Null ends the stream, the same signal
// that stops the loop in parseTopLevelBody.
std::unique_ptr<Statement> BodyStream::Next() {
  ScratchNodes scratch;
  return parser_.parseBlockItem();
}

// Rebuilds the body of a function or method whose body was deferred. A body already present is
// kept, so a second call costs nothing and pointers into the tree stay valid.
void DeferredBodies::Restore(Statement& statement) {
  if (auto* fn = As<FunctionStatement>(&statement); fn != nullptr && fn->Deferred.offset >= 0) {
    if (!fn->Body) fn->Body = parser_.ReparseBody(fn->Deferred);
  } else if (auto* m = As<MethodStatement>(&statement); m != nullptr && m->Deferred.offset >= 0) {
    if (!m->Body) m->Body = parser_.ReparseBody(m->Deferred);
  }
}

// The counterpart of Restore: frees a body that can be read again. Bodies parsed in place have no
// offset of zero or more and must stay, since nothing could rebuild them. Pointers into a dropped
// body dangle.
void DeferredBodies::Drop(Statement& statement) {
  if (auto* fn = As<FunctionStatement>(&statement); fn != nullptr && fn->Deferred.offset >= 0) {
    fn->Body.reset();
  } else if (auto* m = As<MethodStatement>(&statement); m != nullptr && m->Deferred.offset >= 0) {
    m->Body.reset();
  }
}

// Entered from parseFunctionStatement with the function keyword current and `(` next. The receiver
// is exactly two identifiers, as in `(p Point)`; after it the signature and body follow the same
// path as for a function.
std::unique_ptr<Statement> Parser::parseMethodStatement() {
  auto method = std::make_unique<MethodStatement>(curToken_.Pos());
  if (!expectPeek(TT::kLparen)) return nullptr;
  nextToken();
  if (!curIs(TT::kIdentifier)) {
    addError(fmt::format("expected receiver name, got {}", TokenTypeName(curToken_.Type)));
    return nullptr;
  }
  auto receiverName = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  nextToken();
  if (!curIs(TT::kIdentifier)) {
    addError(fmt::format("expected receiver type, got {}", TokenTypeName(curToken_.Type)));
    return nullptr;
  }
  method->Receiver = std::make_unique<Parameter>();
  method->Receiver->Name = std::move(receiverName);
  // The receiver type is taken straight from one identifier without parseType, so dotted names,
  // maps and function types are not accepted here.
  method->Receiver->Type = std::make_unique<SimpleType>(curToken_.Pos(), curToken_.Value);
  // The current token is now the type, so the receiver's position is that of its type, while
  // ordinary parameters carry the position of their name.
  method->Receiver->Pos = curToken_.Pos();
  if (!expectPeek(TT::kRparen)) return nullptr;
  if (!expectPeek(TT::kIdentifier)) return nullptr;
  method->Name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  if (!expectPeek(TT::kLparen)) return nullptr;
  if (auto params = parseFunctionParameters()) method->Parameters = std::move(*params);
  if (isReturnTypeStart(peekToken_.Type)) {
    if (auto types = parseFunctionReturnTypes()) method->ReturnTypes = std::move(*types);
  }
  // Taken while `{` is still the peek token. After expectPeek the lexer would already have read
  // the first token of the body, and a re-read would miss it.
  const Lexer::Snapshot afterBrace = lexer_->snapshot();
  if (!expectPeek(TT::kLbrace)) return nullptr;
  method->Body = parseTopLevelBody(method->Deferred, afterBrace);
  return method;
}

std::unique_ptr<Expression> Parser::parseAnonymousFunction() {
  auto fn = std::make_unique<AnonymousFunction>(curToken_.Pos());
  if (!expectPeek(TT::kLparen)) {
    addError("expected '(' after 'fn'", peekToken_);
    return nullptr;
  }
  if (auto params = parseFunctionParameters()) fn->Parameters = std::move(*params);
  if (isReturnTypeStart(peekToken_.Type)) {
    if (auto types = parseFunctionReturnTypes()) fn->ReturnTypes = std::move(*types);
  }
  if (!expectPeek(TT::kLbrace)) return nullptr;
  // The body is read in place whatever the deferral setting, because an anonymous function is part
  // of an expression.
  fn->Body = parseBlockStatement();
  return fn;
}

// Starts with `(` as the current token and ends on `)`. An empty list is a success; nullopt means
// an error was reported. Type and default are each optional, so `a`, `a int`, `a = 1` and `a int =
// 1` are all accepted, with Type or DefaultValue left null when absent.
std::optional<std::vector<Parameter>> Parser::parseFunctionParameters() {
  std::vector<Parameter> params;
  if (peekIs(TT::kRparen)) {
    nextToken();
    return params;
  }
  for (;;) {
    nextToken();
    // Reached after the last parameter or after a trailing comma, so `(a int,)` gives one
    // parameter.
    if (curIs(TT::kRparen)) return params;
    Parameter p;
    p.Pos = curToken_.Pos();
    if (!curIs(TT::kIdentifier)) {
      addError(fmt::format("expected identifier, got {}", TokenTypeName(curToken_.Type)));
      return std::nullopt;
    }
    p.Name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
    if (IsTypeStart(peekToken_.Type)) {
      nextToken();
      p.Type = parseType();
    }
    if (peekIs(TT::kAssign)) {
      // The first step lands on `=`, the second on the first token of the default expression,
      // where parseExpression expects to start.
      nextToken();
      nextToken();
      p.DefaultValue = parseExpression(kLowest);
    }
    params.push_back(std::move(p));
    if (peekIs(TT::kComma)) {
      nextToken();
      continue;
    }
    // The `)` is not consumed here; the step at the top of the loop lands on it and returns.
    if (peekIs(TT::kRparen)) continue;
    addError(fmt::format("expected ',' or ')' in function parameter list, got {}",
                         TokenTypeName(peekToken_.Type)),
             peekToken_);
    return std::nullopt;
  }
}

// Starts on `<` and stops on the last name, leaving `>` for the caller. For `<T, U>` it returns
// two entries with `U` current. `<>` gives an empty list, but a trailing comma is an error, unlike
// in parameter lists.
std::optional<std::vector<TypeParameter>> Parser::parseTypeParameters() {
  std::vector<TypeParameter> params;
  if (peekIs(TT::kGt)) return params;
  nextToken();
  if (!curIs(TT::kIdentifier)) {
    addError(fmt::format("expected type parameter name, got {}", TokenTypeName(curToken_.Type)));
    return std::nullopt;
  }
  params.push_back(TypeParameter{curToken_, curToken_.Value});
  while (peekIs(TT::kComma)) {
    nextToken();
    nextToken();
    if (!curIs(TT::kIdentifier)) {
      addError(fmt::format("expected type parameter name, got {}", TokenTypeName(curToken_.Type)));
      return std::nullopt;
    }
    params.push_back(TypeParameter{curToken_, curToken_.Value});
  }
  return params;
}

// Current token the one before `(`: reads `(T1, T2, ...)` into out; false on failure.
bool Parser::parseParenthesizedTypes(std::vector<std::unique_ptr<TypeNode>>& out) {
  for (;;) {
    // The first step lands on `(` in the first round and on the comma in later ones; the second
    // lands on a type or on `)`. So `()` yields no types and `(int,)` yields one.
    nextToken();
    nextToken();
    if (curIs(TT::kRparen)) return true;
    auto type = parseType();
    if (!type) return false;
    out.push_back(std::move(type));
    if (peekIs(TT::kComma)) continue;
    return expectPeek(TT::kRparen);
  }
}

// Called with the return type still in the peek token. A failed parenthesized list gives nullopt,
// while a single type that fails gives an empty list.
std::optional<std::vector<std::unique_ptr<TypeNode>>> Parser::parseFunctionReturnTypes() {
  std::vector<std::unique_ptr<TypeNode>> types;
  if (peekIs(TT::kLparen)) {
    if (!parseParenthesizedTypes(types)) return std::nullopt;
    return types;
  }
  nextToken();
  if (auto type = parseType()) types.push_back(std::move(type));
  return types;
}

// ---------------------------------------------------------------------------------------------
// Types.

std::unique_ptr<TypeNode> Parser::parseType() {
  DepthGuard guard(*this);
  if (!guard.ok()) return nullptr;
  switch (curToken_.Type) {
    case TT::kFunction:
      return parseFunctionType();
    case TT::kMap:
      return parseMapType();
    case TT::kStruct:
      return parseStructType();
    default:
      break;
  }
  // Position and name are saved before the parser moves, so a dotted type is reported at its first
  // part: `http.Request` becomes one SimpleType with that full name, placed at `http`.
  const Position pos = curToken_.Pos();
  std::string name = curToken_.Value;
  if (!peekIs(TT::kDot)) {
    // Only undotted names are looked up, so `T.Item` is a SimpleType even while `T` is a generic
    // parameter.
    if (genericTypeParams_.contains(name))
      return std::make_unique<GenericType>(pos, std::move(name));
    return std::make_unique<SimpleType>(pos, std::move(name));
  }
  nextToken();
  if (!expectPeek(TT::kIdentifier)) return nullptr;
  name += '.';
  name += curToken_.Value;
  return std::make_unique<SimpleType>(pos, std::move(name));
}

std::unique_ptr<TypeNode> Parser::parseFunctionType() {
  auto fn = std::make_unique<FunctionType>(curToken_.Pos());
  if (!expectPeek(TT::kLparen)) return nullptr;
  if (peekIs(TT::kRparen)) {
    nextToken();
  } else {
    for (;;) {
      nextToken();
      if (curIs(TT::kRparen)) break;
      auto type = parseType();
      if (!type) return nullptr;
      fn->ParameterTypes.push_back(std::move(type));
      if (peekIs(TT::kComma)) {
        nextToken();
        continue;
      }
      if (peekIs(TT::kRparen)) continue;
      addError(fmt::format("expected ',' or ')' in function type, got {}",
                           TokenTypeName(peekToken_.Type)),
               peekToken_);
      return nullptr;
    }
  }
  // Without parentheses at most one return type is read. With neither form present, ReturnTypes
  // stays empty and the type ends at the `)` of its parameters.
  if (IsTypeStart(peekToken_.Type)) {
    nextToken();
    if (auto type = parseType()) fn->ReturnTypes.push_back(std::move(type));
  } else if (peekIs(TT::kLparen)) {
    if (!parseParenthesizedTypes(fn->ReturnTypes)) return nullptr;
  }
  return fn;
}

std::unique_ptr<TypeNode> Parser::parseMapType() {
  auto map = std::make_unique<MapType>(curToken_.Pos());
  if (!expectPeek(TT::kLbracket)) return nullptr;
  nextToken();
  map->KeyType = parseType();
  if (!expectPeek(TT::kRbracket)) return nullptr;
  nextToken();
  map->ValueType = parseType();
  return map;
}

std::unique_ptr<TypeNode> Parser::parseStructType() {
  auto st = std::make_unique<StructType>(curToken_.Pos());
  if (!expectPeek(TT::kLbrace)) return nullptr;
  // Fields may be separated by semicolons, newlines or nothing. In `struct { a int; b int }` the
  // first round reads `a int` and steps onto `;`, the second reads `b int`, sees `}` and returns
  // with it current.
  for (;;) {
    nextToken();
    switch (curToken_.Type) {
      case TT::kRbrace:
        markClosingBrace();
        return st;
      case TT::kEof:
        // The result is ignored: the call is made for the error it reports about the missing
        // brace.
        expectPeek(TT::kRbrace);
        return nullptr;
      case TT::kSemicolon:
      case TT::kNewline:
        // Inside the switch this continues the enclosing loop, so blank lines and repeated
        // separators before a field are skipped.
        continue;
      default:
        break;
    }
    auto field = std::make_unique<StructField>(curToken_.Pos());
    if (!curIs(TT::kIdentifier)) {
      addError(fmt::format("expected field name, got {}", TokenTypeName(curToken_.Type)));
      return nullptr;
    }
    field->Name = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
    nextToken();
    field->Type = parseType();
    st->Fields.push_back(std::move(field));
    if (peekIs(TT::kSemicolon) || peekIs(TT::kNewline)) nextToken();
    if (peekIs(TT::kRbrace)) {
      nextToken();
      markClosingBrace();
      return st;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Match expressions and patterns.

std::unique_ptr<Expression> Parser::parseMatchExpression() {
  auto match = std::make_unique<MatchExpression>(curToken_.Pos());
  nextToken();
  match->Value = parseExpression(kLowest);
  if (!expectPeek(TT::kLbrace)) return nullptr;
  nextToken();
  for (;;) {
    if (curIs(TT::kRbrace)) {
      markClosingBrace();
      return match;
    }
    if (curIs(TT::kEof)) {
      addError("expected '}' in match expression");
      return nullptr;
    }
    if (curIs(TT::kNewline)) {
      nextToken();
      continue;
    }
    // An arm that fails is left out and the loop goes on from wherever it stopped, so later arms
    // can still be read when a separator follows.
    if (auto arm = parseMatchArm()) match->Arms.push_back(std::move(arm));
    if (peekIs(TT::kComma) || peekIs(TT::kNewline)) {
      // One step onto the separator and one past it. A newline after a comma is then skipped at
      // the top of the loop, and a trailing comma leads straight to `}`.
      nextToken();
      nextToken();
      continue;
    }
    if (peekIs(TT::kRbrace)) {
      nextToken();
      continue;
    }
    if (curIs(TT::kRbrace)) {
      markClosingBrace();
      return match;
    }
    addError("expected '}' in match expression");
    return nullptr;
  }
}

// Reads pattern, optional `if` guard, arrow and body in that order. Guard stays null when there is
// no `if`, and the current token ends on the last one of the body.
std::unique_ptr<MatchArm> Parser::parseMatchArm() {
  auto arm = std::make_unique<MatchArm>(curToken_.Pos());
  arm->Pat = parsePattern();
  if (!arm->Pat) return nullptr;
  if (peekIs(TT::kIf)) {
    nextToken();
    nextToken();
    arm->Guard = parseExpression(kLowest);
  }
  if (!expectPeek(TT::kArrow)) return nullptr;
  nextToken();
  arm->Body = parseExpression(kLowest);
  return arm;
}

// Starts and ends on the pattern's own tokens. Tuples and arrays come back here for each element,
// which is why the depth guard is needed.
std::unique_ptr<Pattern> Parser::parsePattern() {
  DepthGuard guard(*this);
  if (!guard.ok()) return nullptr;
  switch (curToken_.Type) {
    case TT::kNumber:
    case TT::kFloat:
    case TT::kString:
    case TT::kTrue:
    case TT::kFalse: {
      auto lit = std::make_unique<LiteralPattern>(curToken_.Pos());
      lit->Value = parseLiteralExpression();
      return lit;
    }
    case TT::kIdentifier:
      // A bare name is not looked up here; it yields an IdentifierPattern whether or not the name
      // is already declared.
      return std::make_unique<IdentifierPattern>(curToken_.Pos(), curToken_.Value);
    case TT::kBlankIdentifier:
      return std::make_unique<WildcardPattern>(curToken_.Pos());
    case TT::kLparen:
      return parseTuplePattern();
    case TT::kLbracket:
      return parseArrayPattern();
    default:
      // This message carries no position by design; report printers list it without one.
      record(fmt::format("unexpected token in pattern: {}", TokenTypeName(curToken_.Type)));
      return nullptr;
  }
}

// Parentheses do not merely group: `(a)` is a tuple of one element and `()` an empty one.
std::unique_ptr<Pattern> Parser::parseTuplePattern() {
  auto tuple = std::make_unique<TuplePattern>(curToken_.Pos());
  if (!parsePatternElements(tuple->Elements, TT::kRparen)) return nullptr;
  return tuple;
}

std::unique_ptr<Pattern> Parser::parseArrayPattern() {
  auto array = std::make_unique<ArrayPattern>(curToken_.Pos());
  if (!parsePatternElements(array->Elements, TT::kRbracket)) return nullptr;
  return array;
}

// Called on the opening token; reads the comma-separated patterns (a trailing comma allowed) up
// to `close`. False when `close` does not follow.
bool Parser::parsePatternElements(std::vector<std::unique_ptr<Pattern>>& elements,
                                  TokenType close) {
  nextToken();
  if (curIs(close)) return true;
  elements.push_back(parsePattern());
  while (peekIs(TT::kComma)) {
    nextToken();
    nextToken();
    // Reached after a trailing comma: for `(a, b,)` the second round stops on `)` with two
    // elements collected.
    if (curIs(close)) return true;
    elements.push_back(parsePattern());
  }
  return expectPeek(close);
}

// A number, string or boolean token as its literal, in expressions and literal patterns alike.
std::unique_ptr<Expression> Parser::parseLiteralExpression() {
  switch (curToken_.Type) {
    case TT::kNumber:
      return parseIntegerLiteral();
    case TT::kFloat:
      return parseFloatLiteral();
    case TT::kString:
      return parseStringLiteral();
    default:
      // Everything that is not a number, float or string is read as a boolean, so callers must
      // have checked the token type first, as parsePattern does with its case labels.
      return parseBooleanLiteral();
  }
}

}  // namespace morvith::syntax
