// Compile-time evaluation of operators applied to literals. A fold must give exactly the value
// the machine would compute at run time, so every operator is evaluated by the machine's own
// operator code; whatever that code rejects (division by zero, overflowing powers, mixed types)
// is left unfolded and fails, as written, when it runs.
#pragma once

#include <optional>

#include "syntax/ast.h"
#include "value/value.h"

namespace morvith::bytecode {

class ConstantFolder {
 public:
  bool enabled = false;

  // A literal, or a prefix or infix expression whose operands are constant.
  static bool isConstantExpression(const syntax::Expression* e);
  // Constant, and not a "/" or "%" whose right operand is the literal 0 or 0.0.
  static bool canFoldSafely(const syntax::Expression* e);

  // The value of e when it folds.
  std::optional<value::Value> foldExpression(const syntax::Expression* e) const;

 private:
  std::optional<value::Value> foldPrefixExpression(const syntax::PrefixExpression* e) const;
  std::optional<value::Value> foldInfixExpression(const syntax::InfixExpression* e) const;
};

// The value of a literal node (integer, float, string, boolean), else nothing.
std::optional<value::Value> LiteralValue(const syntax::Expression* e);

}  // namespace morvith::bytecode
