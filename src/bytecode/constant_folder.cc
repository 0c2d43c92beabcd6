// Constant folding through the machine's operator semantics.
#include "bytecode/constant_folder.h"

#include <string_view>
#include <utility>

#include "value/operators.h"

namespace morvith::bytecode {

namespace {

using syntax::NodeKind;

bool isLiteral(const syntax::Expression* e) {
  if (e == nullptr) return false;
  switch (e->Kind()) {
    case NodeKind::kIntegerLiteral:
    case NodeKind::kFloatLiteral:
    case NodeKind::kStringLiteral:
    case NodeKind::kBooleanLiteral:
      return true;
    default:
      return false;
  }
}

// The machine's binary operators on two constant operands, or nothing when the operator is not
// one that folds or the machine's operator code reports an error.
std::optional<value::Value> applyBinary(std::string_view op, const value::Value& left,
                                        const value::Value& right) {
  using value::BinaryOperator;
  static const std::pair<std::string_view, BinaryOperator> kFolded[] = {
      {"+", BinaryOperator::kAdd},   {"-", BinaryOperator::kSub},  {"*", BinaryOperator::kMul},
      {"/", BinaryOperator::kDiv},   {"%", BinaryOperator::kMod},  {"**", BinaryOperator::kPow},
      {"==", BinaryOperator::kEq},   {"!=", BinaryOperator::kNeq}, {"<", BinaryOperator::kLt},
      {">", BinaryOperator::kGt},    {"<=", BinaryOperator::kLte}, {">=", BinaryOperator::kGte},
      {"and", BinaryOperator::kAnd}, {"or", BinaryOperator::kOr},
  };
  for (const auto& [text, code] : kFolded) {
    if (text != op) continue;
    // `and` and `or` fold only over two booleans.
    if ((code == BinaryOperator::kAnd || code == BinaryOperator::kOr) &&
        !(left.isBoolean() && right.isBoolean()))
      return std::nullopt;
    value::OpResult result = value::BinaryOp(code, left, right);
    if (!result) return std::nullopt;
    return std::move(*result);
  }
  return std::nullopt;
}

std::optional<value::Value> applyUnary(std::string_view op, const value::Value& operand) {
  value::UnaryOperator code;
  if (op == "-" && (operand.isInteger() || operand.isFloat()))
    code = value::UnaryOperator::kNeg;
  else if (op == "not" && operand.isBoolean())
    code = value::UnaryOperator::kNot;
  else if (op == "~" && operand.isInteger())
    code = value::UnaryOperator::kBitNot;
  else
    return std::nullopt;
  value::OpResult result = value::UnaryOp(code, operand);
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::optional<value::Value> LiteralValue(const syntax::Expression* e) {
  if (e == nullptr) return std::nullopt;
  switch (e->Kind()) {
    case NodeKind::kIntegerLiteral:
      return value::Value::Integer(static_cast<const syntax::IntegerLiteral*>(e)->Value);
    case NodeKind::kFloatLiteral:
      return value::Value::Float(static_cast<const syntax::FloatLiteral*>(e)->Value);
    case NodeKind::kStringLiteral:
      return value::MakeString(static_cast<const syntax::StringLiteral*>(e)->Value);
    case NodeKind::kBooleanLiteral:
      return value::Value::Boolean(static_cast<const syntax::BooleanLiteral*>(e)->Value);
    default:
      return std::nullopt;
  }
}

bool ConstantFolder::isConstantExpression(const syntax::Expression* e) {
  // Iterative down the prefix chain; infix operands are only checked one level deep by the
  // folder anyway, so the recursion depth is bounded by the tree the parser accepted.
  if (e == nullptr) return false;
  if (isLiteral(e)) return true;
  if (const auto* p = syntax::As<syntax::PrefixExpression>(e))
    return isConstantExpression(p->Right.get());
  if (const auto* i = syntax::As<syntax::InfixExpression>(e))
    return isConstantExpression(i->Left.get()) && isConstantExpression(i->Right.get());
  return false;
}

bool ConstantFolder::canFoldSafely(const syntax::Expression* e) {
  if (!isConstantExpression(e)) return false;
  if (const auto* i = syntax::As<syntax::InfixExpression>(e)) {
    if (i->Operator == "/" || i->Operator == "%") {
      if (const auto* n = syntax::As<syntax::IntegerLiteral>(i->Right.get()); n && n->Value == 0)
        return false;
      if (const auto* f = syntax::As<syntax::FloatLiteral>(i->Right.get()); f && f->Value == 0.0)
        return false;
    }
  }
  return true;
}

std::optional<value::Value> ConstantFolder::foldExpression(const syntax::Expression* e) const {
  // Equivalent to testing canFoldSafely first, without walking the operand subtrees again at
  // every level of a long operator chain: an infix expression folds only over two literals, and
  // a prefix expression only when its operand folds.
  if (!enabled || e == nullptr) return std::nullopt;
  if (const auto* p = syntax::As<syntax::PrefixExpression>(e)) return foldPrefixExpression(p);
  if (const auto* i = syntax::As<syntax::InfixExpression>(e)) {
    if (!isLiteral(i->Left.get()) || !isLiteral(i->Right.get()) || !canFoldSafely(i))
      return std::nullopt;
    return foldInfixExpression(i);
  }
  return LiteralValue(e);
}

std::optional<value::Value> ConstantFolder::foldPrefixExpression(
    const syntax::PrefixExpression* e) const {
  std::optional<value::Value> operand = LiteralValue(e->Right.get());
  if (!operand) operand = foldExpression(e->Right.get());
  if (!operand) return std::nullopt;
  return applyUnary(e->Operator, *operand);
}

std::optional<value::Value> ConstantFolder::foldInfixExpression(
    const syntax::InfixExpression* e) const {
  std::optional<value::Value> left = LiteralValue(e->Left.get());
  if (!left) return std::nullopt;
  std::optional<value::Value> right = LiteralValue(e->Right.get());
  if (!right) return std::nullopt;
  return applyBinary(e->Operator, *left, *right);
}

}  // namespace morvith::bytecode
