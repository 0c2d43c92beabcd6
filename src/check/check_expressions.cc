// Expression checks: identifiers, literals, indexing, slicing and operators.
#include <array>
#include <string_view>

#include "base/name_table.h"
#include "check/type_checker.h"

namespace morvith::check {

namespace {

constexpr std::string_view kNonFieldList[] = {
    "int",      "int8",   "int16",     "int32",    "int64",   "uint",    "uint8",
    "uint16",   "uint32", "uint64",    "uintptr",  "float32", "float64", "string",
    "bool",     "null",   "array",     "function", "error",   "tuple",   "int[]",
    "string[]", "bool[]", "float64[]", "unknown"};
constexpr auto kNonField = base::PackNames<kNonFieldList>();

// Types that have no fields: a member access on them is refused.
bool isNonFieldType(std::string_view t) {
  // Names are compared whole, so the name of a user-defined struct matches nothing here and its
  // members are accepted.
  for (auto n : kNonField) {
    if (n == t) return true;
  }
  return false;
}

// The operator groups, shared by the checks and by inference.
bool isArithmeticOperator(std::string_view op) {
  return op == "+" || op == "-" || op == "*" || op == "/" || op == "%" || op == "**" || op == "</";
}
bool isBitwiseOperator(std::string_view op) {
  return op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>";
}
bool isOrderingOperator(std::string_view op) {
  return op == "<" || op == ">" || op == "<=" || op == ">=";
}

// Serves the error text only: a plain identifier gives its name, and other expressions go through
// SafeString.
std::string memberName(const syntax::Expression* right) {
  if (const auto* id = syntax::As<syntax::Identifier>(right)) return id->Value;
  return syntax::SafeString(right);
}

}  // namespace

std::string_view literalTypeOf(syntax::NodeKind kind) {
  switch (kind) {
    case syntax::NodeKind::kIntegerLiteral:
      return "int";
    case syntax::NodeKind::kFloatLiteral:
      return "float64";
    case syntax::NodeKind::kStringLiteral:
      return "string";
    case syntax::NodeKind::kBooleanLiteral:
      return "bool";
    default:
      return "";
  }
}

// Returns the type of the expression and reports errors on the way, calling itself through the
// helpers for nested parts. "unknown" usually follows a reported error, while "any" means the type
// is not tracked and is let through by the operand tests below.
ObjectType TypeChecker::CheckExpression(const syntax::Expression* expression) {
  if (expression == nullptr) return "unknown";
  // Held in a named variable so that it lives until the return and covers the nested checks made
  // from the switch.
  DepthGuard guard(*this, expression->Pos(), true);
  // Beyond the limit nothing is tracked; "any" keeps the enclosing levels from piling up
  // findings of their own.
  if (!guard.ok()) return "any";
  using syntax::NodeKind;
  const syntax::Expression& e = *expression;
  // The four simple literal kinds are settled here, which is why the switch has no cases for them.
  if (std::string_view literal = literalTypeOf(e.Kind()); !literal.empty()) {
    return ObjectType(literal);
  }
  switch (e.Kind()) {
    case NodeKind::kStructLiteral:
      return "struct";
    case NodeKind::kTypedArrayLiteral:
      return "array";
    case NodeKind::kIdentifier:
      return checkIdentifier(static_cast<const syntax::Identifier&>(e));
    case NodeKind::kArrayLiteral:
      return checkArrayLiteral(static_cast<const syntax::ArrayLiteral&>(e));
    case NodeKind::kMapLiteral:
      return checkMapLiteral(static_cast<const syntax::MapLiteral&>(e));
    case NodeKind::kIndexExpression:
      return checkIndexExpression(static_cast<const syntax::IndexExpression&>(e));
    case NodeKind::kSliceExpression:
      return checkSliceExpression(static_cast<const syntax::SliceExpression&>(e));
    case NodeKind::kInfixExpression:
      return checkInfixExpression(static_cast<const syntax::InfixExpression&>(e));
    case NodeKind::kPrefixExpression:
      return checkPrefixExpression(static_cast<const syntax::PrefixExpression&>(e));
    case NodeKind::kIncrementExpression:
      return checkIncrementExpression(static_cast<const syntax::IncrementExpression&>(e));
    // The call is checked for its errors and its result type is dropped: the expression is a
    // "task" whatever the callee returns.
    case NodeKind::kDoExpression: {
      const auto* call = static_cast<const syntax::DoExpression&>(e).Call.get();
      if (const auto* c = syntax::As<syntax::CallExpression>(call)) {
        checkCallExpression(*c);
      } else {
        CheckExpression(call);
      }
      return "task";
    }
    case NodeKind::kCallExpression:
      return checkCallExpression(static_cast<const syntax::CallExpression&>(e));
    case NodeKind::kArrowFunction:
      return checkArrowFunction(static_cast<const syntax::ArrowFunction&>(e));
    case NodeKind::kAnonymousFunction:
      return checkAnonymousFunction(static_cast<const syntax::AnonymousFunction&>(e));
    case NodeKind::kMatchExpression:
      return checkMatchExpression(static_cast<const syntax::MatchExpression&>(e));
    default:
      return "any";
  }
}

ObjectType TypeChecker::checkIdentifier(const syntax::Identifier& e) {
  if (const TypeInfo* info = resolve(e.Value)) return info->Type;
  addError("undefined variable: " + e.Value, e.Pos());
  return "unknown";
}

ObjectType TypeChecker::checkArrayLiteral(const syntax::ArrayLiteral& e) {
  // Handled apart because an empty literal offers no element to take a type from; findCommonType
  // below gets at least one type.
  if (e.Elements.empty()) return "array";
  std::vector<ObjectType> types;
  types.reserve(e.Elements.size());
  for (const auto& element : e.Elements) types.push_back(CheckExpression(element.get()));
  return arrayTypeFor(findCommonType(types));
}

ObjectType TypeChecker::checkMapLiteral(const syntax::MapLiteral& e) {
  // The types of keys and values are dropped, since "map" does not record them. Indexing a map
  // therefore gives "any".
  for (const auto& [key, value] : e.Pairs) {
    CheckExpression(key.get());
    CheckExpression(value.get());
  }
  return "map";
}

ObjectType TypeChecker::checkIndexExpression(const syntax::IndexExpression& e) {
  const ObjectType left = CheckExpression(e.Left.get());
  // Checked before the left type is judged, so errors inside the index are reported even when the
  // left side is refused.
  const ObjectType index = CheckExpression(e.Index.get());
  if (!isArrayType(left) && !isMapType(left) && left != "any") {
    addError("index operation on non-indexable type", e.Pos(), "array or map", left);
    return "unknown";
  }
  // Maps are exempt, as their keys need not be integers. A bad array index is reported, yet the
  // element type is still returned so that the surrounding expression can be checked.
  if (isArrayType(left) && index != "int" && index != "any") {
    addError("array index must be integer", e.Pos(), "int", index);
  }
  if (isTypedArrayType(left)) return typedArrayElementType(left);
  return "any";
}

ObjectType TypeChecker::checkSliceExpression(const syntax::SliceExpression& e) {
  const ObjectType left = CheckExpression(e.Left.get());
  if (!isArrayType(left) && left != "string" && left != "any") {
    addError("slice operation on non-sliceable type", e.Pos(), "array or string", left);
    return "unknown";
  }
  // An omitted bound is null and skipped. Each bound present is checked on its own and reported at
  // its own position, so one slice can yield two errors.
  for (const auto& [bound, which] : {std::pair{e.Start.get(), "start"}, {e.End.get(), "end"}}) {
    if (!bound) continue;
    const ObjectType type = CheckExpression(bound);
    if (type != "int" && type != "any") {
      addError(std::string("slice ") + which + " index must be integer", bound->Pos(), "int", type);
    }
  }
  // A slice has the type of what it was cut from: a string gives "string" and an int[] gives
  // "int[]".
  return left;
}

ObjectType TypeChecker::checkInfixExpression(const syntax::InfixExpression& e) {
  // Kept apart because the right side is a member name, not a variable. Checking it like an
  // ordinary operand would look it up in the scopes and could report it as undefined.
  if (e.Operator == ".") {
    const ObjectType left = CheckExpression(e.Left.get());
    return checkDotExpression(e, left);
  }
  const ObjectType left = CheckExpression(e.Left.get());
  const ObjectType right = CheckExpression(e.Right.get());
  const std::string op(e.Operator);
  if (isArithmeticOperator(op)) return checkArithmeticOperation(op, left, right, e.Pos());
  if (isBitwiseOperator(op)) return checkBitwiseOperation(op, left, right, e.Pos());
  if (isOrderingOperator(op)) return checkComparisonOperation(left, right, e.Pos());
  // Equality and the logical operators put no demand on their operands, whose own errors were
  // reported above.
  if (op == "==" || op == "!=" || op == "and" || op == "or") return "bool";
  // The parser makes no other operator.
  return "unknown";
}

ObjectType TypeChecker::checkArithmeticOperation(const std::string& op, const ObjectType& left,
                                                 const ObjectType& right,
                                                 const syntax::Position& position) {
  auto operand = [](const ObjectType& t) {
    return isNumericType(t) || t == "string" || t == "any";
  };
  if (!operand(left) || !operand(right)) {
    addError("invalid types for " + op + " operation", position);
    return "unknown";
  }
  // Comes after the operand test, so the other side is numeric, a string or "any". With an int on
  // the right, "+" gives "string", while "*" is reported and gives "unknown".
  if (left == "string" || right == "string") {
    if (op == "+") return "string";
    addError("invalid string operation: " + op, position);
    return "unknown";
  }
  // One float operand is enough, and the result is "float64" whichever float type it has: int +
  // float64 and float64 + int both end here.
  if (isFloatType(left) || isFloatType(right)) return "float64";
  return "int";
}

ObjectType TypeChecker::checkComparisonOperation(const ObjectType& left, const ObjectType& right,
                                                 const syntax::Position& position) {
  if (!IsCompatible(left, right) && left != "any" && right != "any") {
    // Reported without changing the result: a comparison is "bool" either way, so a condition
    // built on it causes no second error.
    addError("incompatible types for comparison", position, left, right);
  }
  return "bool";
}

ObjectType TypeChecker::checkBitwiseOperation(const std::string& op, const ObjectType& left,
                                              const ObjectType& right,
                                              const syntax::Position& position) {
  // The left operand is judged first and a failure returns at once, so an operation with two bad
  // operands is reported once, for the left.
  if (!isIntegerType(left) && left != "any") {
    addError("bitwise " + op + " operation requires integer left operand", position, "integer",
             left);
    return "unknown";
  }
  if (!isIntegerType(right) && right != "any") {
    addError("bitwise " + op + " operation requires integer right operand", position, "integer",
             right);
    return "unknown";
  }
  // The result is plain "int" whatever integer types the operands have.
  return "int";
}

ObjectType TypeChecker::checkDotExpression(const syntax::InfixExpression& e,
                                           const ObjectType& left) {
  // Members of these are accepted by any name, and their types are not tracked, hence "any".
  if (left == "struct" || left == "map" || left == "any") return "any";
  if (isNonFieldType(left)) {
    addError("cannot access field " + memberName(e.Right.get()) + " on type " + left, e.Pos());
    return "unknown";
  }
  return "any";
}

ObjectType TypeChecker::checkPrefixExpression(const syntax::PrefixExpression& e) {
  const ObjectType operand = CheckExpression(e.Right.get());
  // Negation takes an operand of any type; its own errors were already reported by the check
  // above.
  if (e.Operator == "not" || e.Operator == "!") return "bool";
  if (e.Operator == "-") {
    if (!isNumericType(operand) && operand != "any") {
      addError("unary minus on non-numeric type", e.Pos(), "", operand);
    }
    return operand;
  }
  if (e.Operator == "~") {
    if (!isIntegerType(operand) && operand != "any") {
      addError("bitwise NOT requires integer operand", e.Pos(), "integer", operand);
    }
    // Still "int" after an error, so the enclosing expression is checked as though the operand had
    // been an integer.
    return "int";
  }
  // The parser makes no other prefix operator.
  return "unknown";
}

ObjectType TypeChecker::checkIncrementExpression(const syntax::IncrementExpression& e) {
  const ObjectType operand = CheckExpression(e.Operand.get());
  // The operand's own type is kept, so incrementing a float64 gives "float64" and not "int".
  if (isNumericType(operand) || operand == "any") return operand;
  addError(std::string(e.IsIncrement ? "increment" : "decrement") + " requires numeric operand",
           e.Pos(), "numeric", operand);
  return "unknown";
}

// Inference mirrors the checks without reporting; it serves the forward declarations.
ObjectType TypeChecker::InferType(const syntax::Node* node) {
  // A missing node gives "any" here, where CheckExpression gives "unknown".
  if (node == nullptr) return "any";
  DepthGuard guard(*this, node->Pos(), false);
  if (!guard.ok()) return "any";
  using syntax::NodeKind;
  if (std::string_view literal = literalTypeOf(node->Kind()); !literal.empty()) {
    return ObjectType(literal);
  }
  switch (node->Kind()) {
    case NodeKind::kArrayLiteral:
      return inferArrayType(static_cast<const syntax::ArrayLiteral&>(*node));
    // Bodies are not entered and no scope is opened.
    case NodeKind::kArrowFunction:
    case NodeKind::kFunctionStatement:
      return "function";
    case NodeKind::kAnonymousFunction:
      return inferAnonymousFunctionType(static_cast<const syntax::AnonymousFunction&>(*node));
    case NodeKind::kIdentifier: {
      const TypeInfo* info = resolve(static_cast<const syntax::Identifier&>(*node).Value);
      // A name that does not resolve gives "any" silently; checkIdentifier is the one that reports
      // it.
      return info ? info->Type : "any";
    }
    // Neither the callee nor its signature is consulted, so a variable set from a call is inferred
    // as "any".
    case NodeKind::kCallExpression:
      return "any";
    case NodeKind::kPrefixExpression: {
      const auto& p = static_cast<const syntax::PrefixExpression&>(*node);
      const ObjectType operand = InferType(p.Right.get());
      if (p.Operator == "!" || p.Operator == "not") return "bool";
      if (p.Operator == "-") return isNumericType(operand) ? operand : "unknown";
      if (p.Operator == "~") return "int";
      return "unknown";
    }
    case NodeKind::kInfixExpression:
      return inferInfixType(static_cast<const syntax::InfixExpression&>(*node));
    case NodeKind::kIndexExpression: {
      const ObjectType left =
          InferType(static_cast<const syntax::IndexExpression&>(*node).Left.get());
      if (isTypedArrayType(left)) return typedArrayElementType(left);
      // A plain array holds elements of untracked type, so indexing it gives "any".
      return left == "array" ? "any" : "unknown";
    }
    case NodeKind::kSliceExpression: {
      const ObjectType left =
          InferType(static_cast<const syntax::SliceExpression&>(*node).Left.get());
      if (left == "string" || isArrayType(left)) return left;
      return "any";
    }
    default:
      return "any";
  }
}

ObjectType TypeChecker::inferInfixType(const syntax::InfixExpression& e) {
  const ObjectType left = InferType(e.Left.get());
  const ObjectType right = InferType(e.Right.get());
  const std::string op(e.Operator);
  if (isArithmeticOperator(op)) {
    // A string on either side decides the result for the whole arithmetic group. For string * int
    // this infers "string", while checkArithmeticOperation reports the operation and gives
    // "unknown".
    if (left == "string" || right == "string") return "string";
    if (!isNumericType(left) || !isNumericType(right)) return "unknown";
    if (isFloatType(left) || isFloatType(right)) return "float64";
    return "int";
  }
  // Given without looking at the operand types; refusing non-integers is left to
  // checkBitwiseOperation.
  if (isBitwiseOperator(op)) return "int";
  if (isOrderingOperator(op) || op == "==" || op == "!=" || op == "and" || op == "or") {
    return "bool";
  }
  if (op == ".") return "any";
  return "unknown";
}

ObjectType TypeChecker::inferArrayType(const syntax::ArrayLiteral& e) {
  if (e.Elements.empty()) return "array";
  std::vector<ObjectType> types;
  types.reserve(e.Elements.size());
  // Same steps as checkArrayLiteral, but the elements go through InferType so that nothing is
  // reported for them at this stage.
  for (const auto& element : e.Elements) types.push_back(InferType(element.get()));
  return arrayTypeFor(findCommonType(types));
}

}  // namespace morvith::check
