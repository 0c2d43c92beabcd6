// The static type checker: walks a parsed program once, names every type by a plain string and
// collects every finding (errors and the two match warnings) in one ordered list. It never
// stops at a finding and never changes the tree.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/symbols.h"
#include "check/type_error.h"
#include "check/types.h"
#include "syntax/ast.h"

namespace morvith::check {

// The type of a scalar literal of this kind ("int", "float64", "string" or "bool"); "" for any
// other kind.
std::string_view literalTypeOf(syntax::NodeKind kind);

class TypeChecker {
 public:
  // An empty checker with the builtin bindings, `assert` and the final `append` signature.
  TypeChecker();

  // Marks the program as the script being run, which allows a top-level `return` exit code.
  void SetAsEntryScript() { isEntryScript_ = true; }

  // Checks a whole program and returns every finding in the order made. Names bound by an
  // earlier program on the same checker stay bound.
  std::vector<TypeError> CheckProgram(const syntax::Program& program);
  // CheckProgram in steps, for a driver that does more with each top-level statement in
  // between: BeginProgram binds the imports and the top-level declarations, then CheckStatement
  // takes each top-level statement in order, and errors() holds the findings.
  void BeginProgram(const syntax::Program& program);

  void PushScope() { scopes_.emplace_back(); }
  void PopScope() {
    if (!scopes_.empty()) scopes_.pop_back();
  }
  // Appends a finding whose message is "WARNING: " followed by `message`.
  void AddWarning(std::string_view message, const syntax::Position& position);

  void CheckStatement(const syntax::Statement* statement);
  // A top-level function statement's check in steps, for a body given one statement at a time
  // (the same findings in the same order): BeginFunction, CollectNestedFunctions with each
  // statement of the body, BeginFunctionBody, CheckStatement with each statement again, then
  // EndFunction.
  void BeginFunction(const syntax::FunctionStatement& s);
  void CollectNestedFunctions(const syntax::Statement* statement) {
    collectNestedFunctionsFromStatement(statement);
  }
  void BeginFunctionBody() { PushScope(); }
  void EndFunction();
  ObjectType CheckExpression(const syntax::Expression* expression);
  // The type of an expression without reporting anything.
  ObjectType InferType(const syntax::Node* node);

  // The binding of a name: innermost scope first, then the global table; null when unknown.
  const TypeInfo* resolve(std::string_view name) const;
  // Binds in the innermost scope, or the global table when no scope is open.
  void bind(const std::string& name, TypeInfo info);

  const std::vector<TypeError>& errors() const { return errors_; }
  size_t scopeDepth() const { return scopes_.size(); }

 private:
  using SymbolTable = std::unordered_map<std::string, TypeInfo>;
  using Bindings = std::unordered_map<std::string, ObjectType>;

  // One walk step; `ok()` is false when the stack is nearly used up, and the checker then
  // reports the nesting once per program instead of going deeper.
  class DepthGuard {
   public:
    DepthGuard(TypeChecker& checker, const syntax::Position& position, bool report);
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() const { return ok_; }

   private:
    TypeChecker& checker_;
    bool ok_;
  };

  void addError(std::string message, const syntax::Position& position, ObjectType expected = "",
                ObjectType actual = "", std::string suggestion = "");

  // Program passes.
  void processImportStatement(const syntax::ImportStatement& statement,
                              std::string_view importingFile);
  void loadModuleSymbols(const std::string& moduleName, const syntax::Position& position,
                         std::string_view importingFile);
  void collectSymbols(const syntax::Program& program);
  void collectFunctionSignature(const syntax::FunctionStatement& fn);

  // Statements.
  void checkBlock(const syntax::BlockStatement* block);
  void checkVarStatement(const syntax::VarStatement& s);
  void checkConstStatement(const syntax::ConstStatement& s);
  void checkAssignStatement(const syntax::AssignStatement& s);
  void checkMultipleAssignStatement(const syntax::MultipleAssignStatement& s);
  void checkIndexAssignStatement(const syntax::IndexAssignStatement& s);
  void checkFieldAssignment(const syntax::FieldAssignment& s);
  void checkFunctionStatement(const syntax::FunctionStatement& s);
  void collectNestedFunctions(const syntax::BlockStatement* block);
  void collectNestedFunctionsFromIfStatement(const syntax::IfStatement* ifStatement);
  void collectNestedFunctionsFromStatement(const syntax::Statement* statement);
  void checkReturnStatement(const syntax::ReturnStatement& s);
  void checkTopLevelReturn(const syntax::ReturnStatement& s);
  void checkIfStatement(const syntax::IfStatement& s);
  void checkForStatement(const syntax::ForStatement& s);
  // The declared-type comparison shared by var and const statements.
  ObjectType checkDeclaredValue(const syntax::TypeNode* type, const syntax::Expression* value,
                                const std::string& name, std::string_view what,
                                const syntax::Position& position);

  // Expressions.
  ObjectType checkIdentifier(const syntax::Identifier& e);
  ObjectType checkArrayLiteral(const syntax::ArrayLiteral& e);
  ObjectType checkMapLiteral(const syntax::MapLiteral& e);
  ObjectType checkIndexExpression(const syntax::IndexExpression& e);
  ObjectType checkSliceExpression(const syntax::SliceExpression& e);
  ObjectType checkInfixExpression(const syntax::InfixExpression& e);
  ObjectType checkArithmeticOperation(const std::string& op, const ObjectType& left,
                                      const ObjectType& right, const syntax::Position& position);
  ObjectType checkComparisonOperation(const ObjectType& left, const ObjectType& right,
                                      const syntax::Position& position);
  ObjectType checkBitwiseOperation(const std::string& op, const ObjectType& left,
                                   const ObjectType& right, const syntax::Position& position);
  ObjectType checkDotExpression(const syntax::InfixExpression& e, const ObjectType& left);
  ObjectType checkPrefixExpression(const syntax::PrefixExpression& e);
  ObjectType checkIncrementExpression(const syntax::IncrementExpression& e);

  // Calls and function literals.
  ObjectType checkCallExpression(const syntax::CallExpression& e);
  ObjectType checkIdentifierFunctionCall(const syntax::Identifier& callee,
                                         const std::vector<ObjectType>& argTypes,
                                         const syntax::Position& position);
  ObjectType checkAppendCall(const std::vector<ObjectType>& argTypes,
                             const syntax::Position& position);
  ObjectType checkMethodCall(const syntax::InfixExpression& member,
                             const std::vector<ObjectType>& argTypes,
                             const syntax::Position& position);
  ObjectType validateFunctionCallWithSignature(const FunctionSignature& signature,
                                               const std::vector<ObjectType>& argTypes,
                                               const syntax::Position& position);
  ObjectType checkArrowFunction(const syntax::ArrowFunction& e);
  ObjectType checkAnonymousFunction(const syntax::AnonymousFunction& e);

  // Match expressions.
  ObjectType checkMatchExpression(const syntax::MatchExpression& e);
  bool checkPatternCompatibility(const syntax::Pattern* pattern, const ObjectType& valueType,
                                 Bindings& bindings);
  void checkMatchExhaustiveness(const ObjectType& valueType,
                                const std::vector<std::unique_ptr<syntax::MatchArm>>& arms,
                                const syntax::Position& position);
  ObjectType determineCommonMatchType(const std::vector<ObjectType>& armTypes,
                                      const syntax::Position& position);

  // Inference.
  ObjectType inferInfixType(const syntax::InfixExpression& e);
  ObjectType inferArrayType(const syntax::ArrayLiteral& e);

  std::vector<TypeError> errors_;
  SymbolTable symbols_;
  std::vector<SymbolTable> scopes_;
  int64_t functionDepth_ = 0;
  std::vector<FunctionTypeInfo> functionStack_;
  bool isEntryScript_ = false;
  std::vector<ObjectType> lastTupleElemTypes_;
  bool depthReported_ = false;
};

// A new checker (the same as constructing one).
TypeChecker NewTypeChecker();

// The type name of the function literal: "function", or "function(P, ...)" followed by a blank
// and the result types joined by ", " when it declares any.
ObjectType inferAnonymousFunctionType(const syntax::AnonymousFunction& literal);

// The signature of a written function type: its parameter and result texts, no defaults.
FunctionSignature CreateFunctionSignature(const syntax::FunctionType& functionType);
// The signature of a declaration: untyped parameters are "any"; MinParams is the position of
// the last parameter without a default value.
FunctionSignature createSignatureFromFunction(const syntax::FunctionStatement& fn);

// The exported names of a parsed user module and their types, in declaration order (a later
// entry of the same name replaces an earlier one when bound).
std::vector<std::pair<std::string, ObjectType>> moduleExports(const syntax::Program& program);
// Reads, parses and scans one module file; an unreadable or unparsable file exports nothing.
std::vector<std::pair<std::string, ObjectType>> parseModuleFile(const std::string& path);

}  // namespace morvith::check
