// The textual import usage scan: an alias counts as used when it stands in certain places of
// the program, even in code that never runs.
#include "interp/eval.h"

namespace morvith::interp {

namespace S = morvith::syntax;

namespace {

// `mark` is called with each name the scan finds.
template <class Mark>
void scanExpression(const S::Node* e, Mark& mark);

// Works in tandem with scanExpression: statements hand over their expressions, and function
// literals inside expressions come back here for their bodies. No scopes are tracked, so a name is
// reported by its text alone, and a local variable spelled like an alias counts as a use of it.
template <class Mark>
void scanStatement(const S::Node* s, Mark& mark) {
  // Optional parts such as a missing else or loop clause arrive as null and end here, so callers
  // can pass `.get()` unchecked.
  if (!s) return;
  switch (s->Kind()) {
    case S::NodeKind::kIfStatement: {
      auto* n = static_cast<const S::IfStatement*>(s);
      scanExpression(n->Condition.get(), mark);
      scanStatement(n->Body.get(), mark);
      scanStatement(n->Alternative.get(), mark);
      break;
    }
    case S::NodeKind::kBlockStatement:
      for (const auto& st : static_cast<const S::BlockStatement*>(s)->Statements)
        scanStatement(st.get(), mark);
      break;
    // The body is walked where the function is declared, whether or not anything calls it.
    case S::NodeKind::kFunctionStatement:
      scanStatement(static_cast<const S::FunctionStatement*>(s)->Body.get(), mark);
      break;
    case S::NodeKind::kExpressionStatement:
      scanExpression(static_cast<const S::ExpressionStatement*>(s)->Expr.get(), mark);
      break;
    case S::NodeKind::kSwitchStatement: {
      auto* n = static_cast<const S::SwitchStatement*>(s);
      scanExpression(n->Value.get(), mark);
      for (const auto& c : n->Cases) {
        if (!c) continue;
        for (const auto& v : c->Values) scanExpression(v.get(), mark);
        scanStatement(c->Body.get(), mark);
      }
      scanStatement(n->Default.get(), mark);
      break;
    }
    // Only the value is scanned: declaring a name that matches an alias is no use of the import.
    // The same holds for assignment targets and for-in names.
    case S::NodeKind::kVarStatement:
      scanExpression(static_cast<const S::VarStatement*>(s)->Value.get(), mark);
      break;
    case S::NodeKind::kForStatement: {
      auto* n = static_cast<const S::ForStatement*>(s);
      scanStatement(n->Init.get(), mark);
      scanExpression(n->Condition.get(), mark);
      scanStatement(n->Update.get(), mark);
      scanStatement(n->Body.get(), mark);
      break;
    }
    case S::NodeKind::kForInStatement: {
      auto* n = static_cast<const S::ForInStatement*>(s);
      scanExpression(n->Iterable.get(), mark);
      scanStatement(n->Body.get(), mark);
      break;
    }
    case S::NodeKind::kReturnStatement:
      for (const auto& v : static_cast<const S::ReturnStatement*>(s)->Values)
        scanExpression(v.get(), mark);
      break;
    case S::NodeKind::kAssignStatement:
      scanExpression(static_cast<const S::AssignStatement*>(s)->Value.get(), mark);
      break;
    // Kinds not listed are not entered, so a new statement kind that holds expressions needs a
    // case before names inside it are reported.
    default:
      break;
  }
}

template <class Mark>
void scanExpression(const S::Node* e, Mark& mark) {
  if (!e) return;
  switch (e->Kind()) {
    case S::NodeKind::kIdentifier:
      mark(static_cast<const S::Identifier*>(e)->Value);
      break;
    case S::NodeKind::kInfixExpression: {
      auto* n = static_cast<const S::InfixExpression*>(e);
      if (n->Operator == ".") {
        if (auto* id = S::As<S::Identifier>(n->Left.get())) mark(id->Value);
      }
      scanExpression(n->Left.get(), mark);
      scanExpression(n->Right.get(), mark);
      break;
    }
    case S::NodeKind::kCallExpression: {
      auto* n = static_cast<const S::CallExpression*>(e);
      scanExpression(n->Function.get(), mark);
      for (const auto& a : n->Arguments) scanExpression(a.get(), mark);
      break;
    }
    case S::NodeKind::kIndexExpression: {
      auto* n = static_cast<const S::IndexExpression*>(e);
      scanExpression(n->Left.get(), mark);
      scanExpression(n->Index.get(), mark);
      break;
    }
    case S::NodeKind::kPrefixExpression:
      scanExpression(static_cast<const S::PrefixExpression*>(e)->Right.get(), mark);
      break;
    case S::NodeKind::kArrayLiteral:
      for (const auto& x : static_cast<const S::ArrayLiteral*>(e)->Elements)
        scanExpression(x.get(), mark);
      break;
    // Either body form may be null and then adds nothing.
    case S::NodeKind::kArrowFunction: {
      auto* n = static_cast<const S::ArrowFunction*>(e);
      scanStatement(n->BlockBody.get(), mark);
      scanExpression(n->Body.get(), mark);
      break;
    }
    case S::NodeKind::kAnonymousFunction:
      scanStatement(static_cast<const S::AnonymousFunction*>(e)->Body.get(), mark);
      break;
    default:
      break;
  }
}

}  // namespace

// Marks at once, holding importsMu for the whole walk because the lookups go through
// FindImportLocked. With no imports recorded the tree is not walked, so an import recorded later
// gets no mark from this call.
void ScanStatementForImportUsage(const syntax::Node* stmt, Environment* env) {
  ProgramState& program = env->Program();
  std::lock_guard lock(program.importsMu);
  if (program.imports.empty()) return;
  auto mark = [&program](const std::string& name) {
    if (ImportInfo* info = program.FindImportLocked(name)) {
      // Relaxed is enough here: the flag stands for itself and publishes no other data.
      info->Used.store(true, std::memory_order_relaxed);
    }
  };
  scanStatement(stmt, mark);
}

// Gathers names without a lock or an Environment, for MarkImportUsage to apply later. The set
// holds addresses, not texts: the strings must still exist when MarkImportUsage reads them, and
// one name stored at two addresses makes two entries.
void CollectImportUsage(const syntax::Node* stmt, std::unordered_set<const std::string*>& names) {
  auto mark = [&names](const std::string& name) { names.insert(&name); };
  scanStatement(stmt, mark);
}

void MarkImportUsage(const std::unordered_set<const std::string*>& names, Environment* env) {
  ProgramState& program = env->Program();
  std::lock_guard lock(program.importsMu);
  if (program.imports.empty()) return;
  // Entries with equal text just store true again, and names that are no alias find nothing and
  // are skipped.
  for (const std::string* name : names) {
    if (ImportInfo* info = program.FindImportLocked(*name)) {
      info->Used.store(true, std::memory_order_relaxed);
    }
  }
}

}  // namespace morvith::interp
