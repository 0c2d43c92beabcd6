// The textual import usage scan: an alias counts as used when it stands in certain places of
// the program, even in code that never runs.
#include "interp/eval.h"

namespace morvith::interp {

namespace S = morvith::syntax;

namespace {

void scanExpression(const S::Node* e, ProgramState& program);

void mark(ProgramState& program, const std::string& name) {
  // Callers hold the import table's lock.
  if (ImportInfo* info = program.FindImportLocked(name)) info->Used.store(true, std::memory_order_relaxed);
}

void scanStatement(const S::Node* s, ProgramState& program) {
  if (!s) return;
  switch (s->Kind()) {
    case S::NodeKind::kIfStatement: {
      auto* n = static_cast<const S::IfStatement*>(s);
      scanExpression(n->Condition.get(), program);
      scanStatement(n->Body.get(), program);
      scanStatement(n->Alternative.get(), program);
      break;
    }
    case S::NodeKind::kBlockStatement:
      for (const auto& st : static_cast<const S::BlockStatement*>(s)->Statements)
        scanStatement(st.get(), program);
      break;
    case S::NodeKind::kFunctionStatement:
      scanStatement(static_cast<const S::FunctionStatement*>(s)->Body.get(), program);
      break;
    case S::NodeKind::kExpressionStatement:
      scanExpression(static_cast<const S::ExpressionStatement*>(s)->Expr.get(), program);
      break;
    case S::NodeKind::kSwitchStatement: {
      auto* n = static_cast<const S::SwitchStatement*>(s);
      scanExpression(n->Value.get(), program);
      for (const auto& c : n->Cases) {
        if (!c) continue;
        for (const auto& v : c->Values) scanExpression(v.get(), program);
        scanStatement(c->Body.get(), program);
      }
      scanStatement(n->Default.get(), program);
      break;
    }
    case S::NodeKind::kVarStatement:
      scanExpression(static_cast<const S::VarStatement*>(s)->Value.get(), program);
      break;
    case S::NodeKind::kForStatement: {
      auto* n = static_cast<const S::ForStatement*>(s);
      scanStatement(n->Init.get(), program);
      scanExpression(n->Condition.get(), program);
      scanStatement(n->Update.get(), program);
      scanStatement(n->Body.get(), program);
      break;
    }
    case S::NodeKind::kForInStatement: {
      auto* n = static_cast<const S::ForInStatement*>(s);
      scanExpression(n->Iterable.get(), program);
      scanStatement(n->Body.get(), program);
      break;
    }
    case S::NodeKind::kReturnStatement:
      for (const auto& v : static_cast<const S::ReturnStatement*>(s)->Values)
        scanExpression(v.get(), program);
      break;
    case S::NodeKind::kAssignStatement:
      scanExpression(static_cast<const S::AssignStatement*>(s)->Value.get(), program);
      break;
    default:
      break;
  }
}

void scanExpression(const S::Node* e, ProgramState& program) {
  if (!e) return;
  switch (e->Kind()) {
    case S::NodeKind::kIdentifier:
      mark(program, static_cast<const S::Identifier*>(e)->Value);
      break;
    case S::NodeKind::kInfixExpression: {
      auto* n = static_cast<const S::InfixExpression*>(e);
      if (n->Operator == ".") {
        if (auto* id = S::As<S::Identifier>(n->Left.get())) mark(program, id->Value);
      }
      scanExpression(n->Left.get(), program);
      scanExpression(n->Right.get(), program);
      break;
    }
    case S::NodeKind::kCallExpression: {
      auto* n = static_cast<const S::CallExpression*>(e);
      scanExpression(n->Function.get(), program);
      for (const auto& a : n->Arguments) scanExpression(a.get(), program);
      break;
    }
    case S::NodeKind::kIndexExpression: {
      auto* n = static_cast<const S::IndexExpression*>(e);
      scanExpression(n->Left.get(), program);
      scanExpression(n->Index.get(), program);
      break;
    }
    case S::NodeKind::kPrefixExpression:
      scanExpression(static_cast<const S::PrefixExpression*>(e)->Right.get(), program);
      break;
    case S::NodeKind::kArrayLiteral:
      for (const auto& x : static_cast<const S::ArrayLiteral*>(e)->Elements)
        scanExpression(x.get(), program);
      break;
    case S::NodeKind::kArrowFunction: {
      auto* n = static_cast<const S::ArrowFunction*>(e);
      scanStatement(n->BlockBody.get(), program);
      scanExpression(n->Body.get(), program);
      break;
    }
    case S::NodeKind::kAnonymousFunction:
      scanStatement(static_cast<const S::AnonymousFunction*>(e)->Body.get(), program);
      break;
    default:
      break;
  }
}

}  // namespace

void ScanStatementForImportUsage(const syntax::Node* stmt, Environment* env) {
  ProgramState& program = env->Program();
  std::lock_guard lock(program.importsMu);
  if (program.imports.empty()) return;
  scanStatement(stmt, program);
}

}  // namespace morvith::interp
