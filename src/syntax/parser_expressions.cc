// Expression parsing: the precedence loop, literals, operators, calls, indexing, member access,
// parentheses, arrow functions and composite literals.
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "base/strconv.h"
#include "syntax/parser.h"

namespace morvith::syntax {

namespace {

using TT = TokenType;

// Names that start a struct or typed-array literal: first byte A-Z, or a Latin-1 capital.
bool startsUpper(std::string_view name) {
  // An empty name has no first byte to test, so it counts as not upper-case.
  if (name.empty()) return false;
  // The byte is compared unsigned because plain char may be signed, and then a byte such as 0xC0
  // would be negative and miss the second range. 0xD7 is left out below because in Latin-1 it is
  // the multiplication sign, not a letter.
  auto c = static_cast<unsigned char>(name[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

// Letters go on from 10 to 35 whatever the base, and other characters give 99, above both. The
// caller's test against its base therefore rejects `g` (16) in hexadecimal and `8` in octal with
// one comparison.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Integer text with its base taken from the prefix: 0x hexadecimal, a leading 0 octal.
std::optional<int64_t> parseIntegerText(std::string_view text) {
  // A lone `0` is too short for either prefix and stays decimal. `017` is read in base 8 as 15,
  // `0x1F` in base 16 as 31, and `08` is rejected because 8 is no octal digit.
  int base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // Reached by a bare `0x`, whose digits are missing once the prefix is removed.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  for (char c : text) {
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    // Tests before multiplying, so value never exceeds INT64_MAX. In base 10 with value
    // 922337203685477580, the digit 7 gives a limit of 922337203685477580 and passes, making
    // exactly INT64_MAX; the digit 8 lowers the limit to 922337203685477579 and fails.
    if (value > (kMax - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return static_cast<int64_t>(value);
}

// Writes parameters as they would stand before `=>`, for the message in fillArrowBody: a single
// one bare as `x`, none as `()`, several as `(a, b)`.
std::string parameterText(const std::vector<std::unique_ptr<Identifier>>& params) {
  if (params.size() == 1) return params[0] ? params[0]->Value : "nil";
  std::string out = "(";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ", ";
    out += params[i] ? params[i]->Value : "nil";
  }
  out += ')';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The expression loop.

std::unique_ptr<Expression> Parser::parseExpression(int level) {
  // The guard's destructor lowers the depth again on each return below, so the early exits need no
  // cleanup of their own.
  DepthGuard guard(*this);
  if (!guard.ok()) return nullptr;
  // An illegal token carries the text of its problem in Value, so that is reported here instead of
  // the less helpful message about a missing prefix function.
  if (curIs(TT::kIllegal)) {
    addError("syntax error: " + curToken_.Value);
    return nullptr;
  }
  // A null result alone is ambiguous: found tells a token that cannot begin an expression from one
  // whose own parse failed. In the second case the loop below still runs, so operators can be
  // applied to a null left and their nodes can hold null children.
  bool found = false;
  auto left = parsePrefix(found);
  if (!found) {
    addError(fmt::format("no prefix parse function for {} found", TokenTypeName(curToken_.Type)));
    return nullptr;
  }
  for (;;) {
    if (peekIs(TT::kNewline)) {
      // An expression goes on past a line break only when the next line starts with `|>`.
      Snapshot saved = snapshot();
      // Seeing what follows the break means moving the lexer, so the state is saved and put back.
      // If no pipe follows, the line break must still be the peek token for the caller, which may
      // need it to end a statement.
      nextToken();
      const bool pipeFollows = peekIs(TT::kPipeForward);
      rewind(std::move(saved));
      if (!pipeFollows) break;
      // Steps onto the line break for good, leaving `|>` as the peek token. If the level test
      // below then ends this call, as for `f` in `x |> f` with `|> g` on the next line, the outer
      // loop finds `|>` waiting and goes on from there.
      nextToken();
    }
    if (peekIs(TT::kSemicolon)) break;
    // Stopping at an equal level makes operators group to the left. In `a - b - c` the right side
    // of the first `-` is read at level 9, meets the second `-` at 9 and stops, giving `(a - b) -
    // c`.
    if (level >= peekPrecedence()) break;
    if (!hasInfix(peekToken_.Type)) break;
    applyNextInfix(left);
  }
  return left;
}

// A chain of operators is built in this loop, not by recursion, so however long it is it adds
// nothing to the nesting depth; the passes after parsing guard their own stack instead.
void Parser::applyNextInfix(std::unique_ptr<Expression>& left) {
  // Makes the operator the current token, which the infix functions rely on for its position, text
  // and level. When one of them fails, left becomes null and the old operand is gone.
  nextToken();
  left = parseInfix(std::move(left));
}

std::unique_ptr<Expression> Parser::parsePrefix(bool& found) {
  // Each function called here starts with the current token on the first token of its construct
  // and, on success, leaves it on the last one, so that parseExpression can look at the peek token
  // for an operator. Only the default branch clears found.
  found = true;
  switch (curToken_.Type) {
    case TT::kIdentifier:
      return parseIdentifierOrArrowFunction();
    // A blank identifier skips the arrow and literal checks made for ordinary names and becomes a
    // plain Identifier.
    case TT::kBlankIdentifier:
      return parseIdentifier();
    case TT::kNumber:
    case TT::kFloat:
    case TT::kString:
    case TT::kTrue:
    case TT::kFalse:
      return parseLiteralExpression();
    case TT::kNone:
      return std::make_unique<NoneLiteral>(curToken_.Pos());
    case TT::kMinus:
    case TT::kNot:
    case TT::kBitwiseNot:
      return parsePrefixExpression();
    case TT::kIncrement:
    case TT::kDecrement:
      return parsePrefixIncrementDecrement();
    case TT::kLparen:
      return parseGroupedExpression();
    case TT::kLbracket:
      return parseArrayLiteral();
    case TT::kLbrace:
      return parseMapLiteral();
    case TT::kDo:
      return parseDoExpression();
    case TT::kFunction:
      return parseAnonymousFunction();
    case TT::kMatch:
      return parseMatchExpression();
    default:
      // Type keywords are tested by range function rather than by case, after the cases above have
      // claimed tokens such as `function` that have a parser of their own.
      if (IsTypeKeyword(curToken_.Type)) return parseTypeOrTypedArray();
      found = false;
      return nullptr;
  }
}

// parseIdentifierParenContext uses this without comparing levels, so the list must agree with the
// operators parseInfix can handle. `&&` and `||` are in it so that they reach
// parseErrorInfixExpression and get a message, instead of quietly ending the expression.
bool Parser::hasInfix(TokenType t) const {
  switch (t) {
    case TT::kPlus:
    case TT::kMinus:
    case TT::kMultiply:
    case TT::kDivide:
    case TT::kModulo:
    case TT::kFloorDivide:
    case TT::kExponent:
    case TT::kEq:
    case TT::kNeq:
    case TT::kLt:
    case TT::kGt:
    case TT::kLte:
    case TT::kGte:
    case TT::kAnd:
    case TT::kOr:
    case TT::kBitwiseAnd:
    case TT::kBitwiseOr:
    case TT::kBitwiseXor:
    case TT::kLeftShift:
    case TT::kRightShift:
    case TT::kPipeForward:
    case TT::kIncrement:
    case TT::kDecrement:
    case TT::kLparen:
    case TT::kDot:
    case TT::kLbracket:
    case TT::kDoubleAnd:
    case TT::kDoubleOr:
      return true;
    default:
      return false;
  }
}

// Called with the current token on the operator.
std::unique_ptr<Expression> Parser::parseInfix(std::unique_ptr<Expression> left) {
  // Tokens with a form of their own are picked out first; whatever else hasInfix admits is a plain
  // binary operator.
  switch (curToken_.Type) {
    case TT::kPipeForward:
      return parsePipeForward(std::move(left));
    case TT::kIncrement:
    case TT::kDecrement:
      return parsePostfixIncrementDecrement(std::move(left));
    case TT::kLparen:
      return parseCallExpression(std::move(left));
    case TT::kDot:
      return parseFieldAccess(std::move(left));
    case TT::kLbracket:
      return parseIndexExpression(std::move(left));
    case TT::kDoubleAnd:
    case TT::kDoubleOr:
      return parseErrorInfixExpression();
    default:
      return parseInfixExpression(std::move(left));
  }
}

// ---------------------------------------------------------------------------------------------
// Names and literals.

std::unique_ptr<Expression> Parser::parseIdentifierOrArrowFunction() {
  // The name's next token decides the form. The upper-case test keeps `{` after a lower-case name
  // free to open a block, as in a condition followed by its body, and leaves `[` after such a name
  // to the infix loop as an index.
  if (peekIs(TT::kArrow)) return parseSingleParamArrowFunction();
  if (peekIs(TT::kLbrace) && startsUpper(curToken_.Value)) return parseStructLiteral();
  if (peekIs(TT::kLbracket) && startsUpper(curToken_.Value)) return parseTypedArrayLiteral();
  return std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
}

std::unique_ptr<Expression> Parser::parseIdentifier() {
  return std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
}

std::unique_ptr<Expression> Parser::parseIntegerLiteral() {
  // The text must fit in a non-negative 64-bit value. A minus before it is a separate prefix
  // operator, applied to the finished literal.
  auto value = parseIntegerText(curToken_.Value);
  if (!value) {
    addError(fmt::format("could not parse {} as integer", base::Quote(curToken_.Value)));
    return nullptr;
  }
  return std::make_unique<IntegerLiteral>(curToken_.Pos(), *value);
}

std::unique_ptr<Expression> Parser::parseFloatLiteral() {
  const char* text = curToken_.Value.c_str();
  char* end = nullptr;
  errno = 0;
  // The end pointer must reach the terminating zero, so a number with trailing characters fails as
  // a whole instead of being cut short.
  double value = std::strtod(text, &end);
  // Only overflow is an error; a value too small to represent reads as the nearest one.
  if (end == text || *end != '\0' || std::isinf(value)) {
    addError(fmt::format("could not parse {} as float", base::Quote(curToken_.Value)));
    return nullptr;
  }
  return std::make_unique<FloatLiteral>(curToken_.Pos(), value);
}

std::unique_ptr<Expression> Parser::parseStringLiteral() {
  return std::make_unique<StringLiteral>(curToken_.Pos(), curToken_.Value);
}

std::unique_ptr<Expression> Parser::parseBooleanLiteral() {
  // parsePrefix sends only the two boolean tokens this way, so not being true means false.
  return std::make_unique<BooleanLiteral>(curToken_.Pos(), curIs(TT::kTrue));
}

std::unique_ptr<Expression> Parser::parseTypeOrTypedArray() {
  // A type keyword before `[` starts a typed array such as `int[3]{1, 2, 3}`. Otherwise it becomes
  // an Identifier, which lets a following `(` turn it into a call like any other name.
  if (peekIs(TT::kLbracket)) return parseTypedArrayLiteral();
  return std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
}

// ---------------------------------------------------------------------------------------------
// Operators.

std::unique_ptr<Expression> Parser::parsePrefixExpression() {
  auto expr = std::make_unique<PrefixExpression>(curToken_.Pos());
  expr->Operator = InternOperator(curToken_.Value);
  nextToken();
  // Level 12 lies above `**` and below the postfix operators, calls, members and indexes. So `-a
  // ** b` groups as `(-a) ** b`, while `-a.b` groups as `-(a.b)`.
  expr->Right = parseExpression(kPrefix);
  return expr;
}

std::unique_ptr<Expression> Parser::parsePrefixIncrementDecrement() {
  auto expr = std::make_unique<IncrementExpression>(curToken_.Pos());
  expr->IsPrefix = true;
  // The token kind has to be read before the step to the operand. As with the other prefix
  // operators, the operand takes in calls, members and indexes but no binary operator.
  expr->IsIncrement = curIs(TT::kIncrement);
  nextToken();
  expr->Operand = parseExpression(kPrefix);
  return expr;
}

std::unique_ptr<Expression> Parser::parsePostfixIncrementDecrement(
    std::unique_ptr<Expression> left) {
  // The operator is the last token of this expression, so nothing is stepped over; the node's
  // position is the operator's, not the operand's.
  auto expr = std::make_unique<IncrementExpression>(curToken_.Pos());
  expr->Operand = std::move(left);
  expr->IsIncrement = curIs(TT::kIncrement);
  return expr;
}

std::unique_ptr<Expression> Parser::parseInfixExpression(std::unique_ptr<Expression> left) {
  auto expr = std::make_unique<InfixExpression>(curToken_.Pos());
  expr->Left = std::move(left);
  expr->Operator = InternOperator(curToken_.Value);
  // Read before stepping on, because curPrecedence looks at the current token, which is still the
  // operator here.
  const int level = curPrecedence();
  nextToken();
  // One level lower lets an equal `**` join the right side: `2 ** 3 ** 2` reads its right side at
  // 10, takes the second `**` at 11 and means `2 ** 9`, or 512. A following `*` at 10 still stops,
  // so `a ** b * c` stays `(a ** b) * c`.
  expr->Right = parseExpression(expr->Operator == "**" ? level - 1 : level);
  return expr;
}

std::unique_ptr<Expression> Parser::parseErrorInfixExpression() {
  // Reports `&&` or `||` in the same form as a token that cannot begin an expression. The left
  // operand is discarded when parseInfix returns, and the right one is not read here.
  noPrefixParseFnError(curToken_.Type);
  return nullptr;
}

std::unique_ptr<Expression> Parser::parsePipeForward(std::unique_ptr<Expression> left) {
  const Position pos = curToken_.Pos();
  nextToken();
  while (curIs(TT::kNewline)) nextToken();
  // At this level the right side takes its calls, members and indexes but leaves the next `|>` to
  // the outer loop, so `x |> f |> g` becomes `g(f(x))`.
  auto right = parseExpression(kPostfix);
  if (!right) {
    addError("expected expression after '|>'");
    return nullptr;
  }
  auto call = std::make_unique<CallExpression>(pos);
  // The piped value must go in before the call's own arguments are appended, since it becomes the
  // first one.
  call->Arguments.push_back(std::move(left));
  // A call on the right is taken apart and refilled rather than called again: `x |> f(1)` becomes
  // `f(x, 1)`, and `x |> f` becomes `f(x)`. Only the outermost call is opened, so `x |> f(1)(2)`
  // becomes `f(1)(x, 2)`.
  if (auto* inner = As<CallExpression>(right.get())) {
    call->Function = std::move(inner->Function);
    call->TypeArguments = std::move(inner->TypeArguments);
    for (auto& arg : inner->Arguments) call->Arguments.push_back(std::move(arg));
  } else {
    call->Function = std::move(right);
  }
  return call;
}

std::unique_ptr<Expression> Parser::parseCallExpression(std::unique_ptr<Expression> function) {
  auto call = std::make_unique<CallExpression>(curToken_.Pos());
  call->Function = std::move(function);
  // If the list does not close, its message is already recorded and the call stays in the tree
  // without arguments.
  if (auto args = parseExpressionList(TT::kRparen)) call->Arguments = std::move(*args);
  return call;
}

// Reads comma-separated expressions with the current token on the opening bracket, and ends on
// `end`. Line breaks may stand around elements and commas, and a trailing comma is accepted. An
// empty list is a success; nullopt means only that `end` was missing. An element that failed to
// parse stays in the list as null.
std::optional<std::vector<std::unique_ptr<Expression>>> Parser::parseExpressionList(TokenType end) {
  std::vector<std::unique_ptr<Expression>> list;
  // Past any line breaks, steps onto `end` where the list closes there.
  auto closesHere = [&] {
    skipPeekNewlines();
    if (!peekIs(end)) return false;
    nextToken();
    return true;
  };
  if (closesHere()) return list;
  nextToken();
  list.push_back(parseExpression(kLowest));
  // Lets a comma stand at the start of the next line.
  skipPeekNewlines();
  while (peekIs(TT::kComma)) {
    nextToken();
    if (closesHere()) return list;
    nextToken();
    list.push_back(parseExpression(kLowest));
  }
  if (closesHere()) return list;
  // The peek token is known not to be `end` here, so this call is made for its message.
  expectPeek(end);
  return std::nullopt;
}

std::unique_ptr<Expression> Parser::parseArrayLiteral() {
  auto array = std::make_unique<ArrayLiteral>(curToken_.Pos());
  if (auto elements = parseExpressionList(TT::kRbracket)) array->Elements = std::move(*elements);
  return array;
}

// The expression inside `[...]` (an index or a typed-array size), taking the one already parsed
// by the index-assignment check when the statement is being read a second time.
std::unique_ptr<Expression> Parser::parseIndexOperand() {
  // The map is empty unless an index-assignment check has left something, so ordinary indexes skip
  // the key and the lookup.
  if (!indexMemo_.empty()) {
    auto it = indexMemo_.find(tokenKey(curToken_));
    if (it != indexMemo_.end()) {
      // The memo is moved out before the erase destroys its entry. Each one serves a single second
      // reading, since its node has only one owner.
      IndexMemo memo = std::move(it->second);
      indexMemo_.erase(it);
      // The second reading would have recorded the same messages again.
      for (size_t i = memo.errorsBegin; i < memo.errorsEnd && errors_.size() < kMaxParserErrors;
           ++i) {
        // Copied first, because record adds to the same vector the message is read from.
        std::string again = errors_[i];
        record(std::move(again));
      }
      // Restores the tokens as they stood when the remembered parse ended, so the caller goes on
      // to `]` or `:` just as after a fresh parse.
      rewind(std::move(memo.after));
      return std::move(memo.node);
    }
  }
  return parseExpression(kLowest);
}

std::unique_ptr<Expression> Parser::parseIndexExpression(std::unique_ptr<Expression> left) {
  const Position pos = curToken_.Pos();
  nextToken();
  // `[:end]` has no start, which the tree shows as a null Start.
  if (curIs(TT::kColon)) {
    nextToken();
    return parseSliceEnd(pos, std::move(left), nullptr);
  }
  if (curIs(TT::kRbracket)) {
    // Empty brackets index nothing; report it instead of leaving a silent hole in the tree.
    addError("expected index or slice inside '[]'");
    // The current token stays on `]`, so the expression loop resumes after the brackets.
    return nullptr;
  }
  auto index = parseIndexOperand();
  if (peekIs(TT::kColon)) {
    // The first step lands on the colon, the second just past it, where parseSliceEnd begins. In
    // `a[1:3]` that is the 3; in `a[1:]` it is already the `]`.
    nextToken();
    nextToken();
    return parseSliceEnd(pos, std::move(left), std::move(index));
  }
  if (!expectPeek(TT::kRbracket)) return nullptr;
  auto expr = std::make_unique<IndexExpression>(pos);
  expr->Left = std::move(left);
  expr->Index = std::move(index);
  return expr;
}

// Called with the current token just past the colon of `[start:end]`.
std::unique_ptr<Expression> Parser::parseSliceEnd(Position pos, std::unique_ptr<Expression> left,
                                                  std::unique_ptr<Expression> start) {
  std::unique_ptr<Expression> end;
  // An open end leaves End null and the current token already on `]`. Otherwise the closing
  // bracket is still ahead and has to be stepped onto, so both paths finish on `]`.
  if (!curIs(TT::kRbracket)) {
    end = parseExpression(kLowest);
    if (!expectPeek(TT::kRbracket)) return nullptr;
  }
  auto slice = std::make_unique<SliceExpression>(pos);
  slice->Left = std::move(left);
  slice->Start = std::move(start);
  slice->End = std::move(end);
  return slice;
}

std::unique_ptr<Expression> Parser::parseFieldAccess(std::unique_ptr<Expression> left) {
  const Position pos = curToken_.Pos();
  // expectPeek leaves the unexpected token in the peek place when it fails, so the second message
  // is given that token's position explicitly.
  if (!expectPeek(TT::kIdentifier)) {
    addError("expected identifier after '.'", peekToken_);
    return nullptr;
  }
  auto member = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  if (As<Identifier>(left.get()) && (peekIs(TT::kLbrace) || peekIs(TT::kLbracket))) {
    // The check above has shown that the node is an Identifier, so the cast is valid; release
    // hands the same node over as the package name without a copy.
    std::unique_ptr<Identifier> package(static_cast<Identifier*>(left.release()));
    if (peekIs(TT::kLbrace))
      return parseQualifiedStructLiteral(std::move(package), std::move(member));
    return parseTypedArrayRest(std::move(package), std::move(member));
  }
  // Member access has no node type of its own: it is an InfixExpression with the operator `.` and
  // the member's Identifier on the right.
  auto expr = std::make_unique<InfixExpression>(pos);
  expr->Left = std::move(left);
  expr->Operator = ".";
  expr->Right = std::move(member);
  return expr;
}

std::unique_ptr<Expression> Parser::parseDoExpression() {
  const Position pos = curToken_.Pos();
  nextToken();
  while (curIs(TT::kNewline)) nextToken();
  // The whole expression is read before its kind is checked. `do x |> f` passes because a pipe
  // yields a CallExpression, while `do f() + 1` yields an InfixExpression and is refused.
  auto call = parseExpression(kLowest);
  if (!call) {
    addError("expected call expression after 'do'");
    return nullptr;
  }
  if (!As<CallExpression>(call.get())) {
    addError("'do' must be followed by a function call, e.g., do myFunc()");
    return nullptr;
  }
  auto expr = std::make_unique<DoExpression>(pos);
  expr->Call = std::move(call);
  return expr;
}

// ---------------------------------------------------------------------------------------------
// Parentheses and arrow functions.

std::unique_ptr<Expression> Parser::parseGroupedExpression() {
  // Empty parentheses are no value, so they can only be the parameter list of an arrow function.
  if (peekIs(TT::kRparen)) {
    nextToken();
    if (expectPeek(TT::kArrow)) return parseArrowFunctionBody({});
    addError("unexpected ')' . Did you mean '() =>' for arrow function?");
    return nullptr;
  }
  nextToken();
  // A leading name may be a parameter or an operand, and only the tokens after it can tell, so it
  // is handled apart. Any other start is an ordinary expression, returned without a node for the
  // parentheses.
  if (curIs(TT::kIdentifier)) return parseIdentifierParenContext();
  auto expr = parseExpression(kLowest);
  if (!expectPeek(TT::kRparen)) return nullptr;
  return expr;
}

std::unique_ptr<Expression> Parser::parseIdentifierParenContext() {
  auto ident = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  if (peekIs(TT::kComma)) return parseMultiParameterArrowFunction(std::move(ident));
  if (peekIs(TT::kRparen)) {
    // Stepping onto `)` brings a possible `=>` into the peek place. `(a) => ...` is then a
    // function with one parameter, and `(a)` is just the name, with `)` as its last token.
    nextToken();
    if (peekIs(TT::kArrow)) {
      nextToken();
      std::vector<std::unique_ptr<Identifier>> params;
      params.push_back(std::move(ident));
      return parseArrowFunctionBody(std::move(params));
    }
    return ident;
  }
  std::unique_ptr<Expression> left = std::move(ident);
  // The name has already been consumed, so the operators are applied here instead of in
  // parseExpression. No level is compared because everything up to `)` belongs to the group; each
  // right side is still read at its operator's level, so `(a + b * c)` multiplies first.
  while (!peekIs(TT::kRparen) && !peekIs(TT::kEof) && hasInfix(peekToken_.Type)) {
    applyNextInfix(left);
    if (!left) break;
  }
  if (!left) return nullptr;
  if (!expectPeek(TT::kRparen)) return nullptr;
  return left;
}

std::unique_ptr<Expression> Parser::parseMultiParameterArrowFunction(
    std::unique_ptr<Identifier> first) {
  std::vector<std::unique_ptr<Identifier>> params;
  params.push_back(std::move(first));
  // After a comma only names can follow, and both `)` and `=>` are then required: there is no
  // other parenthesized form with commas to fall back on.
  while (peekIs(TT::kComma)) {
    nextToken();
    if (!expectPeek(TT::kIdentifier)) return nullptr;
    params.push_back(std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value));
  }
  if (!expectPeek(TT::kRparen)) return nullptr;
  if (!expectPeek(TT::kArrow)) return nullptr;
  return parseArrowFunctionBody(std::move(params));
}

std::unique_ptr<Expression> Parser::parseSingleParamArrowFunction() {
  auto fn = std::make_unique<ArrowFunction>(curToken_.Pos());
  fn->Parameters.push_back(std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value));
  // Moves from the parameter onto `=>`, where fillArrowBody expects to start. The node keeps the
  // parameter's position, whereas parseArrowFunctionBody takes that of the `=>`.
  nextToken();
  if (!fillArrowBody(*fn)) return nullptr;
  return fn;
}

std::unique_ptr<Expression> Parser::parseArrowFunctionBody(
    std::vector<std::unique_ptr<Identifier>> params) {
  auto fn = std::make_unique<ArrowFunction>(curToken_.Pos());
  fn->Parameters = std::move(params);
  if (!fillArrowBody(*fn)) return nullptr;
  return fn;
}

// Current token `=>`; reads the block or expression body into fn.
bool Parser::fillArrowBody(ArrowFunction& fn) {
  nextToken();
  // A brace straight after `=>` opens a block, so a map literal as the result needs parentheses:
  // `x => ({...})`.
  if (curIs(TT::kLbrace)) {
    fn.BlockBody = parseBlockStatement();
    return true;
  }
  if (curIs(TT::kReturn)) {
    const std::string params = parameterText(fn.Parameters);
    addError(
        fmt::format("arrow function expression body cannot use 'return' keyword at {}:{}:{}. "
                    "Use either '{} => expr' or '{} => {{ return expr; }}' syntax",
                    curToken_.Filename.view(), curToken_.Line, curToken_.Column, params, params));
    // False makes both callers drop the function. It is returned for this case only; a body that
    // fails to parse stays null in a function that is kept.
    return false;
  }
  // The lowest level lets the body take every operator after it, so `x => x + 1` returns the sum.
  fn.Body = parseExpression(kLowest);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Composite literals.

std::unique_ptr<Expression> Parser::parseMapLiteral() {
  auto map = std::make_unique<MapLiteral>(curToken_.Pos());
  skipPeekNewlines();
  if (peekIs(TT::kRbrace)) {
    nextToken();
    // Recorded so that an enclosing block does not take this brace, the last token of a statement,
    // for its own end. The other exits that finish on a `}` do the same.
    markClosingBrace();
    return map;
  }
  nextToken();
  while (curIs(TT::kNewline)) nextToken();
  while (!curIs(TT::kRbrace) && !curIs(TT::kEof)) {
    while (curIs(TT::kNewline)) nextToken();
    // Reached when line breaks were skipped and the map closes after them; the check after the
    // loop then accepts the brace.
    if (curIs(TT::kRbrace)) break;
    auto key = parseExpression(kLowest);
    if (!expectPeek(TT::kColon)) return nullptr;
    nextToken();
    auto value = parseExpression(kLowest);
    // Pairs are kept in source order and repeated keys are not merged, unlike the fields of a
    // struct literal.
    map->Pairs.emplace_back(std::move(key), std::move(value));
    skipPeekNewlines();
    if (peekIs(TT::kRbrace)) {
      nextToken();
      markClosingBrace();
      return map;
    }
    // Without a closing brace another pair must follow, so the comma is required. After it, breaks
    // are skipped and one step leads to the next key, or to `}` when the comma was a trailing one.
    if (!expectPeek(TT::kComma)) return nullptr;
    skipPeekNewlines();
    nextToken();
  }
  if (curIs(TT::kRbrace)) {
    markClosingBrace();
    return map;
  }
  // The loop has ended without a `}`, so the input ran out inside the map; this is called for its
  // message.
  expectPeek(TT::kRbrace);
  return nullptr;
}

std::unique_ptr<Expression> Parser::parseStructLiteral() {
  auto type = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  if (!expectPeek(TT::kLbrace)) return nullptr;
  // The literal's position is its `{`, while the type name keeps its own.
  auto lit = std::make_unique<StructLiteral>(curToken_.Pos());
  lit->Type = std::move(type);
  return parseStructLiteralFields(std::move(lit), false);
}

std::unique_ptr<Expression> Parser::parseQualifiedStructLiteral(std::unique_ptr<Identifier> package,
                                                                std::unique_ptr<Identifier> type) {
  if (!expectPeek(TT::kLbrace)) return nullptr;
  auto lit = std::make_unique<StructLiteral>(curToken_.Pos());
  lit->Package = std::move(package);
  lit->Type = std::move(type);
  return parseStructLiteralFields(std::move(lit), true);
}

// Current token the literal's `{`. The qualified form also steps over stray `{` tokens and
// `Name {` pairs where a field name is expected.
std::unique_ptr<Expression> Parser::parseStructLiteralFields(std::unique_ptr<StructLiteral> lit,
                                                             bool qualified) {
  if (peekIs(TT::kRbrace)) {
    nextToken();
    markClosingBrace();
    return lit;
  }
  nextToken();
  if (qualified) {
    while (curIs(TT::kLbrace)) nextToken();
    if (curIs(TT::kIdentifier) && peekIs(TT::kLbrace)) {
      nextToken();
      nextToken();
    }
  }
  while (curIs(TT::kNewline)) nextToken();
  // Maps a field name to its place in Fields, so a repeat is found without searching the list.
  std::unordered_map<std::string, size_t> fieldIndex;
  // Each pass starts on a line break, the closing brace or a field name. The end of the input is
  // none of these and leaves through the field-name error, so the loop cannot run on past it.
  for (;;) {
    if (curIs(TT::kNewline)) {
      nextToken();
      continue;
    }
    if (curIs(TT::kRbrace)) {
      markClosingBrace();
      return lit;
    }
    if (qualified && curIs(TT::kIdentifier) && peekIs(TT::kLbrace)) {
      nextToken();
      nextToken();
      while (curIs(TT::kNewline)) nextToken();
    }
    if (!curIs(TT::kIdentifier)) {
      addError(fmt::format("expected field name, got {}", TokenTypeName(curToken_.Type)));
      return nullptr;
    }
    std::string name = curToken_.Value;
    if (!expectPeek(TT::kColon)) return nullptr;
    nextToken();
    auto value = parseExpression(kLowest);
    // A repeated name keeps its first place and takes the last value.
    auto [slot, added] = fieldIndex.try_emplace(name, lit->Fields.size());
    // try_emplace was given a copy of the name, which is why it can be moved into Fields only now.
    // `P{x: 1, y: 2, x: 3}` ends up with x as 3, then y as 2.
    if (added) {
      lit->Fields.emplace_back(std::move(name), std::move(value));
    } else {
      lit->Fields[slot->second].second = std::move(value);
    }
    if (peekIs(TT::kComma)) {
      // Steps onto the comma and then past it. A trailing comma brings the next pass to `}`, which
      // closes the literal at the top of the loop.
      nextToken();
      nextToken();
      if (qualified) {
        while (curIs(TT::kNewline)) nextToken();
      }
      continue;
    }
    // With no comma after the value, line breaks may follow but then only the closing brace;
    // another field there is an error.
    skipPeekNewlines();
    if (!expectPeek(TT::kRbrace)) return nullptr;
    markClosingBrace();
    return lit;
  }
}

std::unique_ptr<Expression> Parser::parseTypedArrayLiteral() {
  auto type = std::make_unique<Identifier>(curToken_.Pos(), curToken_.Value);
  return parseTypedArrayRest(nullptr, std::move(type));
}

// Current token the type name, peek `[`: reads `[size]{elements}`.
std::unique_ptr<Expression> Parser::parseTypedArrayRest(std::unique_ptr<Identifier> package,
                                                        std::unique_ptr<Identifier> type) {
  if (!expectPeek(TT::kLbracket)) return nullptr;
  nextToken();
  // Read through parseIndexOperand because an index-assignment check may already have parsed this
  // bracket's content as an index.
  auto size = parseIndexOperand();
  if (!expectPeek(TT::kRbracket)) return nullptr;
  if (!expectPeek(TT::kLbrace)) return nullptr;
  // Built only once `{` is reached, so its position is that brace, not the type name.
  auto lit = std::make_unique<TypedArrayLiteral>(curToken_.Pos());
  lit->Package = std::move(package);
  lit->Type = std::move(type);
  lit->Size = std::move(size);
  if (peekIs(TT::kRbrace)) {
    nextToken();
    markClosingBrace();
    return lit;
  }
  if (auto elements = parseExpressionList(TT::kRbrace)) {
    // The brace is marked only when the list really closed, since only then is the current token a
    // `}`. Otherwise the literal is returned without elements, its message already recorded.
    lit->Elements = std::move(*elements);
    markClosingBrace();
  }
  return lit;
}

}  // namespace morvith::syntax
