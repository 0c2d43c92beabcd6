// The syntax tree: every node kind with its fields, position and single-line printed form.
// Nodes own their children through std::unique_ptr; readers switch on Kind() and static_cast
// (or use As<T>), so no consumer needs dynamic_cast.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/node_arena.h"
#include "syntax/token.h"

namespace morvith::syntax {

enum class NodeKind : uint8_t {
  kProgram,
  // Statements.
  kVarStatement,
  kConstStatement,
  kAssignStatement,
  kCompoundAssignStatement,
  kMultipleAssignStatement,
  kIndexAssignStatement,
  kFieldAssignment,
  kExpressionStatement,
  kIfStatement,
  kForStatement,
  kForInStatement,
  kWhileStatement,
  kSwitchStatement,
  kCaseStatement,
  kBlockStatement,
  kBreakStatement,
  kContinueStatement,
  kReturnStatement,
  kDeferStatement,
  kPrintStatement,
  kImportStatement,
  kTypeStatement,
  kFunctionStatement,
  kMethodStatement,
  // Expressions.
  kIdentifier,
  kIntegerLiteral,
  kFloatLiteral,
  kStringLiteral,
  kBooleanLiteral,
  kNoneLiteral,
  kArrayLiteral,
  kMapLiteral,
  kStructLiteral,
  kTypedArrayLiteral,
  kPrefixExpression,
  kInfixExpression,
  kIncrementExpression,
  kIndexExpression,
  kSliceExpression,
  kCallExpression,
  kAnonymousFunction,
  kArrowFunction,
  kMatchExpression,
  kDoExpression,
  kFieldAccess,
  kTupleExpression,
  kErrorLiteral,
  // Patterns.
  kLiteralPattern,
  kIdentifierPattern,
  kWildcardPattern,
  kTuplePattern,
  kArrayPattern,
  // Type nodes.
  kSimpleType,
  kGenericType,
  kMapType,
  kFunctionType,
  kStructType,
  // Plain nodes outside the four families.
  kMatchArm,
  kStructField,
};

// The kind's name as written above without the leading k ("IfStatement").
std::string_view NodeKindName(NodeKind kind);

class Node;
using NodeList = std::vector<std::unique_ptr<Node>>;

class Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node() = default;

  // Nodes live in blocks of their own (syntax/node_arena.h).
  static void* operator new(std::size_t size) { return AllocateNode(size); }
  static void operator delete(void* node, std::size_t size) noexcept { FreeNode(node, size); }

  NodeKind Kind() const { return kind_; }
  const Position& Pos() const { return pos_; }
  // The single-line, source-like printed form.
  std::string String() const;
  // Appends the printed form to out (String() without the intermediate copies).
  virtual void Print(std::string& out) const = 0;

  bool IsStatement() const {
    return kind_ >= NodeKind::kVarStatement && kind_ <= NodeKind::kMethodStatement;
  }
  bool IsExpression() const {
    return kind_ >= NodeKind::kIdentifier && kind_ <= NodeKind::kErrorLiteral;
  }
  bool IsPattern() const {
    return kind_ >= NodeKind::kLiteralPattern && kind_ <= NodeKind::kArrayPattern;
  }
  bool IsTypeNode() const {
    return kind_ >= NodeKind::kSimpleType && kind_ <= NodeKind::kStructType;
  }

 protected:
  Node(NodeKind kind, Position pos) : pos_(std::move(pos)), kind_(kind) {}

  // Moves every owned child node into out. Destruction uses it to tear trees down with an
  // explicit work list instead of recursion, so arbitrarily deep trees never exhaust the stack.
  virtual void TakeChildren(NodeList& out) {}
  // Called by the destructor of each node kind that owns children.
  void DisposeChildren();
  friend void DisposeSubtrees(NodeList& work);

 private:
  Position pos_;
  NodeKind kind_;
};

// The four families; each adds nothing but its place in the type hierarchy.
class Statement : public Node {
 protected:
  using Node::Node;
};
class Expression : public Node {
 protected:
  using Node::Node;
};
class Pattern : public Node {
 protected:
  using Node::Node;
};
class TypeNode : public Node {
 protected:
  using Node::Node;
};

// Checked downcasts by kind: nullptr when the node is absent or of another kind.
template <typename T>
T* As(Node* node) {
  return node != nullptr && node->Kind() == T::kKind ? static_cast<T*>(node) : nullptr;
}
template <typename T>
const T* As(const Node* node) {
  return node != nullptr && node->Kind() == T::kKind ? static_cast<const T*>(node) : nullptr;
}

// The node's printed form, or "<nil>" when it is absent.
std::string SafeString(const Node* node);
// Appends SafeString(node) to out; nesting beyond a fixed depth prints "..." instead.
void PrintNode(std::string& out, const Node* node);

// The one copy of a name's text that identifiers share; it stays valid for the whole process
// (thread-safe).
const std::string& InternName(std::string_view name);

class Identifier;
class BlockStatement;
class CaseStatement;
class MatchArm;
class StructField;

// A function or method parameter: not a node (no Pos), but it records where it was written.
struct Parameter {
  std::unique_ptr<Identifier> Name;
  std::unique_ptr<TypeNode> Type;            // absent when not written
  std::unique_ptr<Expression> DefaultValue;  // absent when not written
  Position Pos;

  std::string String() const;
  void Print(std::string& out) const;
};

// A type parameter of a generic function: the token of its name and the name.
struct TypeParameter {
  Token NameToken;  // the token of the parameter's name
  std::string Name;

  const std::string& String() const { return Name; }
  const std::string& TokenLiteral() const { return NameToken.Value; }
};

// One module of an import statement; printed by ImportStatement.
struct ImportModule {
  std::unique_ptr<Identifier> Name;   // module name, or the path text of a quoted path
  std::unique_ptr<Identifier> Alias;  // absent without `as`
  Position Pos;
};

// ---------------------------------------------------------------------------------------------
// Root.

class Program : public Node {
 public:
  static constexpr NodeKind kKind = NodeKind::kProgram;
  explicit Program(Position pos) : Node(kKind, std::move(pos)) {}
  ~Program() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Statement>> Statements;
  std::string PackageName;

 protected:
  void TakeChildren(NodeList& out) override;
};

// ---------------------------------------------------------------------------------------------
// Statements.

class VarStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kVarStatement;
  explicit VarStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~VarStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Identifier> Name;
  std::unique_ptr<TypeNode> Type;     // absent when not written
  std::unique_ptr<Expression> Value;  // absent when not written

 protected:
  void TakeChildren(NodeList& out) override;
};

class ConstStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kConstStatement;
  explicit ConstStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~ConstStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Identifier> Name;
  std::unique_ptr<TypeNode> Type;
  std::unique_ptr<Expression> Value;

 protected:
  void TakeChildren(NodeList& out) override;
};

class AssignStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kAssignStatement;
  explicit AssignStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~AssignStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Identifier> Name;
  std::unique_ptr<Expression> Value;
  bool IsShort = false;  // written with :=

 protected:
  void TakeChildren(NodeList& out) override;
};

class CompoundAssignStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kCompoundAssignStatement;
  explicit CompoundAssignStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~CompoundAssignStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Identifier> Name;
  std::string_view Operator;  // "+=", "</=", ...; static or from InternOperator
  std::unique_ptr<Expression> Value;

 protected:
  void TakeChildren(NodeList& out) override;
};

class MultipleAssignStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kMultipleAssignStatement;
  explicit MultipleAssignStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~MultipleAssignStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Identifier>> Names;
  std::vector<std::unique_ptr<TypeNode>> Types;  // may be shorter than Names; entries may be absent
  std::vector<std::unique_ptr<Expression>> Values;
  bool IsShort = false;
  // Written with `var`: the names are declared, like a single `var`, not assigned.
  bool IsDeclaration = false;

 protected:
  void TakeChildren(NodeList& out) override;
};

class IndexAssignStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kIndexAssignStatement;
  explicit IndexAssignStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~IndexAssignStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Left;
  std::unique_ptr<Expression> Index;
  std::unique_ptr<Expression> Value;

 protected:
  void TakeChildren(NodeList& out) override;
};

class FieldAssignment : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kFieldAssignment;
  explicit FieldAssignment(Position pos) : Statement(kKind, std::move(pos)) {}
  ~FieldAssignment() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Left;
  std::unique_ptr<Identifier> Field;
  std::unique_ptr<Expression> Value;

 protected:
  void TakeChildren(NodeList& out) override;
};

class ExpressionStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kExpressionStatement;
  explicit ExpressionStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~ExpressionStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Expr;  // the expression; absent when it failed to parse

 protected:
  void TakeChildren(NodeList& out) override;
};

class IfStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kIfStatement;
  explicit IfStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~IfStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Condition;
  std::unique_ptr<BlockStatement> Body;
  std::unique_ptr<Statement> Alternative;  // IfStatement, BlockStatement or absent

 protected:
  void TakeChildren(NodeList& out) override;
};

class ForStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kForStatement;
  explicit ForStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~ForStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Statement> Init;  // absent in a condition loop
  std::unique_ptr<Expression> Condition;
  std::unique_ptr<Statement> Update;  // absent in a condition loop
  std::unique_ptr<BlockStatement> Body;

 protected:
  void TakeChildren(NodeList& out) override;
};

class ForInStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kForInStatement;
  explicit ForInStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~ForInStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::string> Identifiers;  // one or two loop names
  std::unique_ptr<Expression> Iterable;
  std::unique_ptr<BlockStatement> Body;

 protected:
  void TakeChildren(NodeList& out) override;
};

// Never built by the parser (a condition-only loop is a ForStatement).
class WhileStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kWhileStatement;
  explicit WhileStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~WhileStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Condition;
  std::unique_ptr<BlockStatement> Body;

 protected:
  void TakeChildren(NodeList& out) override;
};

class SwitchStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kSwitchStatement;
  explicit SwitchStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~SwitchStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Value;
  std::vector<std::unique_ptr<CaseStatement>> Cases;
  std::unique_ptr<BlockStatement> Default;  // absent without a default branch

 protected:
  void TakeChildren(NodeList& out) override;
};

class CaseStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kCaseStatement;
  explicit CaseStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~CaseStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Expression>> Values;
  std::unique_ptr<BlockStatement> Body;

 protected:
  void TakeChildren(NodeList& out) override;
};

class BlockStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kBlockStatement;
  explicit BlockStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~BlockStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Statement>> Statements;

 protected:
  void TakeChildren(NodeList& out) override;
};

class BreakStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kBreakStatement;
  explicit BreakStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  void Print(std::string& out) const override;
};

class ContinueStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kContinueStatement;
  explicit ContinueStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  void Print(std::string& out) const override;
};

class ReturnStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kReturnStatement;
  explicit ReturnStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~ReturnStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Expression>> Values;  // empty for a bare return

 protected:
  void TakeChildren(NodeList& out) override;
};

class DeferStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kDeferStatement;
  explicit DeferStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~DeferStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Call;  // any expression; later stages check that it is a call

 protected:
  void TakeChildren(NodeList& out) override;
};

class PrintStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kPrintStatement;
  explicit PrintStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~PrintStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::string FunctionName;  // "Println" or "Print"
  std::vector<std::unique_ptr<Expression>> Arguments;

 protected:
  void TakeChildren(NodeList& out) override;
};

class ImportStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kImportStatement;
  explicit ImportStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~ImportStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<ImportModule>> Modules;

 protected:
  void TakeChildren(NodeList& out) override;
};

class TypeStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kTypeStatement;
  explicit TypeStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~TypeStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Identifier> Name;
  std::unique_ptr<TypeNode> Type;  // may be absent

 protected:
  void TakeChildren(NodeList& out) override;
};

class FunctionStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kFunctionStatement;
  explicit FunctionStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~FunctionStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Identifier> Name;
  std::vector<TypeParameter> TypeParameters;
  std::vector<Parameter> Parameters;
  std::vector<std::unique_ptr<TypeNode>> ReturnTypes;
  std::unique_ptr<BlockStatement> Body;
  bool IsAnonymous = false;  // false in every tree the parser builds
  // Where the body starts when the parser dropped it after reading it (Parser::DeferBodies):
  // the lexer's cursor just past the `{` and the `{`'s own line and column. Offset -1 when
  // the body was never dropped.
  // `length` is the body's size in source bytes (up to the `}`, at most INT32_MAX);
  // `nestedFunctions` tells whether a function statement appears anywhere inside it.
  struct BodyStart {
    int64_t offset = -1;
    int64_t lineStart = 0;
    int line = 0;
    int braceLine = 0;
    int braceColumn = 0;
    int32_t length = 0;
    bool nestedFunctions = false;
  } Deferred;

 protected:
  void TakeChildren(NodeList& out) override;
};

class MethodStatement : public Statement {
 public:
  static constexpr NodeKind kKind = NodeKind::kMethodStatement;
  explicit MethodStatement(Position pos) : Statement(kKind, std::move(pos)) {}
  ~MethodStatement() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Parameter> Receiver;
  std::unique_ptr<Identifier> Name;
  std::vector<Parameter> Parameters;
  std::vector<std::unique_ptr<TypeNode>> ReturnTypes;
  std::unique_ptr<BlockStatement> Body;
  FunctionStatement::BodyStart Deferred;  // as for FunctionStatement

 protected:
  void TakeChildren(NodeList& out) override;
};

// ---------------------------------------------------------------------------------------------
// Expressions.

// Names repeat across a program, so an identifier refers to one shared copy of its text
// (InternName) instead of holding its own.
class Identifier : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kIdentifier;
  Identifier(Position pos, std::string_view value)
      : Expression(kKind, std::move(pos)), Value(InternName(value)) {}
  void Print(std::string& out) const override;

  const std::string& Value;
};

class IntegerLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kIntegerLiteral;
  IntegerLiteral(Position pos, int64_t value) : Expression(kKind, std::move(pos)), Value(value) {}
  void Print(std::string& out) const override;

  int64_t Value;
};

class FloatLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kFloatLiteral;
  FloatLiteral(Position pos, double value) : Expression(kKind, std::move(pos)), Value(value) {}
  void Print(std::string& out) const override;

  double Value;
};

class StringLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kStringLiteral;
  StringLiteral(Position pos, std::string value)
      : Expression(kKind, std::move(pos)), Value(std::move(value)) {}
  void Print(std::string& out) const override;

  std::string Value;  // escapes already resolved
};

class BooleanLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kBooleanLiteral;
  BooleanLiteral(Position pos, bool value) : Expression(kKind, std::move(pos)), Value(value) {}
  void Print(std::string& out) const override;

  bool Value;
};

class NoneLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kNoneLiteral;
  explicit NoneLiteral(Position pos) : Expression(kKind, std::move(pos)) {}
  void Print(std::string& out) const override;
};

class ArrayLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kArrayLiteral;
  explicit ArrayLiteral(Position pos) : Expression(kKind, std::move(pos)) {}
  ~ArrayLiteral() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Expression>> Elements;

 protected:
  void TakeChildren(NodeList& out) override;
};

// Pairs are kept in source order; two keys with the same text are two pairs (keys are told
// apart by node identity, as the language defines).
class MapLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kMapLiteral;
  explicit MapLiteral(Position pos) : Expression(kKind, std::move(pos)) {}
  ~MapLiteral() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::pair<std::unique_ptr<Expression>, std::unique_ptr<Expression>>> Pairs;

 protected:
  void TakeChildren(NodeList& out) override;
};

// Fields are kept in the order of their first appearance; a repeated name keeps its last value
// (see SetField).
class StructLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kStructLiteral;
  explicit StructLiteral(Position pos) : Expression(kKind, std::move(pos)) {}
  ~StructLiteral() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  // Stores value under name, replacing an earlier value of the same name.
  void SetField(std::string name, std::unique_ptr<Expression> value);
  // The value stored under name, or nullptr (also when the stored value is absent).
  const Expression* FindField(std::string_view name) const;

  std::unique_ptr<Identifier> Package;  // absent unless the type is qualified
  std::unique_ptr<Identifier> Type;
  std::vector<std::pair<std::string, std::unique_ptr<Expression>>> Fields;

 protected:
  void TakeChildren(NodeList& out) override;
};

class TypedArrayLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kTypedArrayLiteral;
  explicit TypedArrayLiteral(Position pos) : Expression(kKind, std::move(pos)) {}
  ~TypedArrayLiteral() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Identifier> Package;  // absent unless qualified
  std::unique_ptr<Identifier> Type;
  std::unique_ptr<Expression> Size;  // absent when no size was written
  std::vector<std::unique_ptr<Expression>> Elements;

 protected:
  void TakeChildren(NodeList& out) override;
};

class PrefixExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kPrefixExpression;
  explicit PrefixExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~PrefixExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::string_view Operator;  // "-", "not" or "~"; static or from InternOperator
  std::unique_ptr<Expression> Right;

 protected:
  void TakeChildren(NodeList& out) override;
};

class InfixExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kInfixExpression;
  explicit InfixExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~InfixExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Left;
  // The operator's text, or "." for member access; static or from InternOperator.
  std::string_view Operator;
  std::unique_ptr<Expression> Right;

 protected:
  void TakeChildren(NodeList& out) override;
};

class IncrementExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kIncrementExpression;
  explicit IncrementExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~IncrementExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Operand;
  bool IsPrefix = false;
  bool IsIncrement = false;

 protected:
  void TakeChildren(NodeList& out) override;
};

class IndexExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kIndexExpression;
  explicit IndexExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~IndexExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Left;
  std::unique_ptr<Expression> Index;

 protected:
  void TakeChildren(NodeList& out) override;
};

class SliceExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kSliceExpression;
  explicit SliceExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~SliceExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Left;
  std::unique_ptr<Expression> Start;  // absent when omitted
  std::unique_ptr<Expression> End;    // absent when omitted

 protected:
  void TakeChildren(NodeList& out) override;
};

class CallExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kCallExpression;
  explicit CallExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~CallExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Function;
  std::vector<std::unique_ptr<TypeNode>> TypeArguments;  // empty in every parsed tree
  std::vector<std::unique_ptr<Expression>> Arguments;

 protected:
  void TakeChildren(NodeList& out) override;
};

class AnonymousFunction : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kAnonymousFunction;
  explicit AnonymousFunction(Position pos) : Expression(kKind, std::move(pos)) {}
  ~AnonymousFunction() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<Parameter> Parameters;
  std::vector<std::unique_ptr<TypeNode>> ReturnTypes;
  std::unique_ptr<BlockStatement> Body;

 protected:
  void TakeChildren(NodeList& out) override;
};

class ArrowFunction : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kArrowFunction;
  explicit ArrowFunction(Position pos) : Expression(kKind, std::move(pos)) {}
  ~ArrowFunction() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Identifier>> Parameters;
  std::unique_ptr<Expression> Body;           // the expression form
  std::unique_ptr<BlockStatement> BlockBody;  // the block form

 protected:
  void TakeChildren(NodeList& out) override;
};

class MatchExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kMatchExpression;
  explicit MatchExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~MatchExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Value;
  std::vector<std::unique_ptr<MatchArm>> Arms;

 protected:
  void TakeChildren(NodeList& out) override;
};

class DoExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kDoExpression;
  explicit DoExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~DoExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Call;

 protected:
  void TakeChildren(NodeList& out) override;
};

// Never built by the parser: member access is an InfixExpression with the operator ".".
class FieldAccess : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kFieldAccess;
  explicit FieldAccess(Position pos) : Expression(kKind, std::move(pos)) {}
  ~FieldAccess() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Left;
  std::unique_ptr<Identifier> Field;

 protected:
  void TakeChildren(NodeList& out) override;
};

// Never built by the parser.
class TupleExpression : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kTupleExpression;
  explicit TupleExpression(Position pos) : Expression(kKind, std::move(pos)) {}
  ~TupleExpression() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Expression>> Elements;

 protected:
  void TakeChildren(NodeList& out) override;
};

// Never built by the parser.
class ErrorLiteral : public Expression {
 public:
  static constexpr NodeKind kKind = NodeKind::kErrorLiteral;
  ErrorLiteral(Position pos, std::string value)
      : Expression(kKind, std::move(pos)), Value(std::move(value)) {}
  void Print(std::string& out) const override;

  std::string Value;
};

// ---------------------------------------------------------------------------------------------
// Patterns.

class LiteralPattern : public Pattern {
 public:
  static constexpr NodeKind kKind = NodeKind::kLiteralPattern;
  explicit LiteralPattern(Position pos) : Pattern(kKind, std::move(pos)) {}
  ~LiteralPattern() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Expression> Value;  // integer, float, string or boolean literal; may be absent

 protected:
  void TakeChildren(NodeList& out) override;
};

class IdentifierPattern : public Pattern {
 public:
  static constexpr NodeKind kKind = NodeKind::kIdentifierPattern;
  IdentifierPattern(Position pos, std::string name)
      : Pattern(kKind, std::move(pos)), Name(std::move(name)) {}
  void Print(std::string& out) const override;

  std::string Name;
};

class WildcardPattern : public Pattern {
 public:
  static constexpr NodeKind kKind = NodeKind::kWildcardPattern;
  explicit WildcardPattern(Position pos) : Pattern(kKind, std::move(pos)) {}
  void Print(std::string& out) const override;
};

class TuplePattern : public Pattern {
 public:
  static constexpr NodeKind kKind = NodeKind::kTuplePattern;
  explicit TuplePattern(Position pos) : Pattern(kKind, std::move(pos)) {}
  ~TuplePattern() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Pattern>> Elements;  // entries may be absent

 protected:
  void TakeChildren(NodeList& out) override;
};

class ArrayPattern : public Pattern {
 public:
  static constexpr NodeKind kKind = NodeKind::kArrayPattern;
  explicit ArrayPattern(Position pos) : Pattern(kKind, std::move(pos)) {}
  ~ArrayPattern() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<Pattern>> Elements;

 protected:
  void TakeChildren(NodeList& out) override;
};

// ---------------------------------------------------------------------------------------------
// Type nodes. Their printed forms are the type names the type checker compares.

class SimpleType : public TypeNode {
 public:
  static constexpr NodeKind kKind = NodeKind::kSimpleType;
  SimpleType(Position pos, std::string name)
      : TypeNode(kKind, std::move(pos)), Name(std::move(name)) {}
  void Print(std::string& out) const override;

  std::string Name;  // keyword, name, or qualified name "pkg.Name"
};

class GenericType : public TypeNode {
 public:
  static constexpr NodeKind kKind = NodeKind::kGenericType;
  GenericType(Position pos, std::string name)
      : TypeNode(kKind, std::move(pos)), Name(std::move(name)) {}
  void Print(std::string& out) const override;

  std::string Name;  // a type parameter in scope
};

class MapType : public TypeNode {
 public:
  static constexpr NodeKind kKind = NodeKind::kMapType;
  explicit MapType(Position pos) : TypeNode(kKind, std::move(pos)) {}
  ~MapType() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<TypeNode> KeyType;
  std::unique_ptr<TypeNode> ValueType;

 protected:
  void TakeChildren(NodeList& out) override;
};

class FunctionType : public TypeNode {
 public:
  static constexpr NodeKind kKind = NodeKind::kFunctionType;
  explicit FunctionType(Position pos) : TypeNode(kKind, std::move(pos)) {}
  ~FunctionType() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<TypeNode>> ParameterTypes;
  std::vector<std::unique_ptr<TypeNode>> ReturnTypes;

 protected:
  void TakeChildren(NodeList& out) override;
};

class StructType : public TypeNode {
 public:
  static constexpr NodeKind kKind = NodeKind::kStructType;
  explicit StructType(Position pos) : TypeNode(kKind, std::move(pos)) {}
  ~StructType() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::vector<std::unique_ptr<StructField>> Fields;

 protected:
  void TakeChildren(NodeList& out) override;
};

// ---------------------------------------------------------------------------------------------
// Plain nodes.

class MatchArm : public Node {
 public:
  static constexpr NodeKind kKind = NodeKind::kMatchArm;
  explicit MatchArm(Position pos) : Node(kKind, std::move(pos)) {}
  ~MatchArm() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Pattern> Pat;       // the arm's pattern
  std::unique_ptr<Expression> Guard;  // absent without a guard
  std::unique_ptr<Expression> Body;

 protected:
  void TakeChildren(NodeList& out) override;
};

class StructField : public Node {
 public:
  static constexpr NodeKind kKind = NodeKind::kStructField;
  explicit StructField(Position pos) : Node(kKind, std::move(pos)) {}
  ~StructField() override { DisposeChildren(); }
  void Print(std::string& out) const override;

  std::unique_ptr<Identifier> Name;
  std::unique_ptr<TypeNode> Type;

 protected:
  void TakeChildren(NodeList& out) override;
};

// New identifiers named by the printed forms of the present entries of types, at their positions.
std::vector<std::unique_ptr<Identifier>> TypeNodesToIdentifiers(
    const std::vector<std::unique_ptr<TypeNode>>& types);

// The identifier's name, or "" where the parser left it out.
const std::string& NameOf(const std::unique_ptr<Identifier>& id);

// Operator texts for nodes: a view of the same text that stays valid for the whole process
// (thread-safe; the operators of the language need no allocation).
std::string_view InternOperator(std::string_view text);

// Shortest decimal text of a float that reads back as the same value, in the %g layout
// (exponent form below 1e-4 and from 1e+06 on).
std::string FormatFloatLiteral(double value);

}  // namespace morvith::syntax
