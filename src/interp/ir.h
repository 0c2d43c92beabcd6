// The evaluator's form of a program. Before a program runs, its syntax tree is prepared once
// into these records: names become symbols, operators become enums, literals become values
// and the shapes the evaluator tests (a call of `alias.name`, an assignment to "_") are
// decided. The records hold what they need of their syntax nodes (positions, the few texts
// messages quote), so a body's tree can be freed once prepared; they live as long as the
// process, since functions made from them may outlive any run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interp/objects.h"
#include "interp/parked_scopes.h"
#include "interp/symbols.h"
#include "syntax/ast.h"

namespace morvith::interp {

class BodySource;
class Environment;
struct ScopeLayout;
struct INode;
struct IInfix;

// Evaluates a record in the scope object it runs in.
using EvalFn = Value (*)(const INode* node, Environment* env);

// The record evaluators (eval.h), and the infix evaluators specialised for their operator. A
// record names its evaluator by its index in kEvaluators, one byte where a pointer would make
// every record eight bytes larger.
#define MORVITH_EVALUATORS(X)                                                                      \
  X(Program)                                                                                       \
  X(Block) X(Statements) X(ExprStmt) X(IncrementStmt) X(Decl) X(Assign) X(AssignLocal) X(Compound) \
      X(MultiAssign) X(IndexAssign) X(FieldAssign) X(If) X(IfReturn) X(For) X(ForIn) X(Switch) X(Break) X(Continue) X(Return) \
          X(Defer) X(Print) X(Import) X(TypeDecl) X(FuncDecl) X(MethodDecl) X(Constant) X(Local)   \
              X(Ident) X(Predeclared) X(Prefix) X(Infix) X(Dot) X(Call) X(CallName) X(CallDot) X(Index) X(Slice)          \
                  X(ArrayLit) X(MapLit) X(StructLit) X(TypedArrayLit) X(FuncLit) X(Increment)      \
                      X(Match) X(Do) X(Unknown) X(AssignField) X(IndexLocal) X(IndexAssignLocal) X(IfCompare) X(AppendLocal) X(CompoundLocal)
#define MORVITH_INFIX_EVALUATORS(X)                                                            \
  X(Add)                                                                                       \
  X(Sub) X(Mul) X(Div) X(Mod) X(FloorDiv) X(BitAnd) X(BitOr) X(BitXor) X(Lt) X(Gt) X(Le) X(Ge) \
      X(Eq) X(Ne) X(And) X(Or)
// The same operators (but `and`, `or`) over operands that are constants or names of the running
// scope (IInfix::leaves); and over such operands where at least one is a field of a struct a
// name of the running scope holds (`b.X - c.X`, `b.Mass * mag`) or an element of an array it holds
// at a constant or local index (`xs[i] < pivot`). The infix operators also come
// in a form for an operand that is such a field with any other (`b.VX - dx * cm`), and the leaf
// ones in a form that stores the result into a name of the running scope (`tr = zr * zr`), in a
// form whose right operand alone is a constant or such a name (`x % 2 == 0`, `(x * 31 + i) % m`),
// and in that form storing into a name of the running scope (`x = (x * 31 + i) % m`).
#define MORVITH_LEAF_EVALUATORS(X)                                                             \
  X(Add)                                                                                       \
  X(Sub) X(Mul) X(Div) X(Mod) X(FloorDiv) X(BitAnd) X(BitOr) X(BitXor) X(Lt) X(Gt) X(Le) X(Ge) \
      X(Eq) X(Ne)

enum class Ev : uint8_t {
#define MORVITH_EV_NAME(name) k##name,
  MORVITH_EVALUATORS(MORVITH_EV_NAME)
#undef MORVITH_EV_NAME
#define MORVITH_EV_INFIX_NAME(op) kInfix##op,
  MORVITH_INFIX_EVALUATORS(MORVITH_EV_INFIX_NAME)
#undef MORVITH_EV_INFIX_NAME
#define MORVITH_EV_LEAF_NAME(op) kLeaf##op,
  MORVITH_LEAF_EVALUATORS(MORVITH_EV_LEAF_NAME)
#undef MORVITH_EV_LEAF_NAME
#define MORVITH_EV_INFIX_FIELDS_NAME(op) kInfixFields##op,
  MORVITH_INFIX_EVALUATORS(MORVITH_EV_INFIX_FIELDS_NAME)
#undef MORVITH_EV_INFIX_FIELDS_NAME
#define MORVITH_EV_FIELD_LEAF_NAME(op) kFieldLeaf##op,
  MORVITH_LEAF_EVALUATORS(MORVITH_EV_FIELD_LEAF_NAME)
#undef MORVITH_EV_FIELD_LEAF_NAME
#define MORVITH_EV_ASSIGN_LEAF_NAME(op) kAssignLeaf##op,
  MORVITH_LEAF_EVALUATORS(MORVITH_EV_ASSIGN_LEAF_NAME)
#undef MORVITH_EV_ASSIGN_LEAF_NAME
#define MORVITH_EV_RIGHT_LEAF_NAME(op) kRightLeaf##op,
  MORVITH_LEAF_EVALUATORS(MORVITH_EV_RIGHT_LEAF_NAME)
#undef MORVITH_EV_RIGHT_LEAF_NAME
#define MORVITH_EV_ASSIGN_RIGHT_LEAF_NAME(op) kAssignRightLeaf##op,
  MORVITH_LEAF_EVALUATORS(MORVITH_EV_ASSIGN_RIGHT_LEAF_NAME)
#undef MORVITH_EV_ASSIGN_RIGHT_LEAF_NAME
  kCount
};
extern const EvalFn kEvaluators[static_cast<size_t>(Ev::kCount)];

enum class IK : uint8_t {
  // Statements.
  kProgram,
  kBlock,
  kExprStmt,
  kVar,
  kConst,
  kAssign,
  kCompound,
  kMultiAssign,
  kIndexAssign,
  kFieldAssign,
  kIf,
  kFor,
  kForIn,
  kSwitch,
  kBreak,
  kContinue,
  kReturn,
  kDefer,
  kPrint,
  kImport,
  kTypeDecl,
  kFuncDecl,
  kMethodDecl,
  // Expressions.
  kConstant,
  kIdent,
  kPrefix,
  kInfix,
  kDot,
  kCall,
  kIndex,
  kSlice,
  kArray,
  kMap,
  kStructLit,
  kTypedArrayLit,
  kFuncLit,
  kIncrement,
  kMatch,
  kDo,
  kUnknown,
};

enum class BinOp : uint8_t {
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kPow,
  kFloorDiv,
  kBitAnd,
  kBitOr,
  kBitXor,
  kShl,
  kShr,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kAnd,
  kOr,
  kOther,
};

enum class UnOp : uint8_t { kNot, kNeg, kBitNot, kOther };

BinOp BinOpOf(std::string_view text);

// Records are never destroyed (see Lower), so they need no virtual destructor: the kind tells
// what a record is.
struct INode {
  syntax::Position position;  // where the node was written
  IK kind;
  Ev ev = Ev::kUnknown;  // set when the record is prepared
  INode(IK k, const syntax::Node* s)
      : position(s != nullptr ? s->Pos() : syntax::Position{}), kind(k) {}
  INode(IK k, const syntax::Position& p) : position(p), kind(k) {}
  const syntax::Position& pos() const { return position; }
};

// Where a binding is looked for: walk `hops` scope objects out, then the slot, or, for
// kByName, a lookup by name from that object outward.
struct Candidate {
  static constexpr uint32_t kByName = UINT32_MAX;
  uint32_t hops = 0;
  uint32_t slot = kByName;
};

// How a name is found from one place: the scopes around it that may bind it, innermost first.
// When none holds a binding, a predeclared name (a builtin, assert) is its predeclared value.
struct Lookup {
  Symbol sym = kNoSymbol;
  uint32_t count = 0;
  Candidate first;                   // when count >= 1
  const Candidate* rest = nullptr;   // the count - 1 others
  const Candidate& at(uint32_t i) const { return i == 0 ? first : rest[i - 1]; }
  // What the last walk learnt from a scope binding by name (a top level, mostly): under that
  // scope's named-bindings stamp, the index of the name's binding there, or kAbsent when the
  // scope (which has no scope around it) binds no such name. Read and written only while one
  // thread runs script code; a stamp that no longer matches makes the walk look again.
  static constexpr uint32_t kAbsent = UINT32_MAX;
  mutable uint64_t memoStamp = 0;
  mutable uint32_t memoIndex = kAbsent;
};

// How a scope lives: in an object of its own made from `layout`, or held by its host, whose
// slots [begin, end) are its own and are cleared when it ends.
struct ScopeInfo {
  const ScopeLayout* layout = nullptr;
  uint32_t begin = 0, end = 0;
  bool own() const { return layout != nullptr; }
};

struct IBlock : INode {
  using INode::INode;
  std::vector<INode*> stmts;
  ScopeInfo scope;
  // A loop body held by its host: how many of its slots, from the first, keep their bindings
  // from one pass to the next. Each is first bound by a var declaration or an assignment among
  // the body's own statements, and nothing before that (its value included) names it, so no
  // pass can tell the binding left by the pass before from none; the loop's end clears them.
  uint32_t kept = 0;
};

struct IProgram : INode {
  using INode::INode;
  std::vector<INode*> stmts;
  const syntax::Program* program = nullptr;
  const BodySource* source = nullptr;  // when the parser dropped function bodies
};

struct IExprStmt : INode {
  using INode::INode;
  INode* expr = nullptr;
  std::string traceText;  // the expression's text, for the trace log (traced runs only)
};

// var and const declarations.
// Texts that records quote in messages. Names point to their interned text
// (syntax::InternName), which lives as long as the process.
inline const std::string kNoName;

struct IDecl : INode {
  using INode::INode;
  Symbol sym = kNoSymbol;
  uint32_t slot = Candidate::kByName;  // in the scope it runs in
  const std::string* name = &kNoName;
  bool hasType = false;
  std::string typeText;
  INode* value = nullptr;
  // The value's text, when its message may need it (null when the value cannot be a tuple).
  const std::string* valueText = nullptr;
};

struct IAssign : INode {
  using INode::INode;
  bool discard = false;  // the name "_"
  bool isShort = false;
  // `xs = append(xs, ...)`: the value is a call of the name `append` whose first argument is
  // the assigned name itself (see evalAssign).
  bool appendsToSelf = false;
  // `s = s + a + b ...`: the count of adds on the value's left spine, whose leftmost operand is
  // the assigned name and whose right operands after the first are constants or other names
  // (nothing that could look at the variable runs between two adds); 0 for any other value.
  static constexpr uint8_t kMaxSelfAdds = 8;
  uint8_t selfAdds = 0;
  Symbol sym = kNoSymbol;
  Lookup target;  // the bindings it may change; the first is the scope it runs in
  const std::string* name = &kNoName;
  INode* value = nullptr;
  const std::string* valueText = nullptr;  // as for IDecl
};

struct ICompound : INode {
  using INode::INode;
  Symbol sym = kNoSymbol;
  Lookup target;
  const std::string* name = &kNoName;
  BinOp op = BinOp::kOther;
  std::string_view opText;  // without the final "="; a view of the node's static text
  INode* value = nullptr;
};

struct IMultiAssign : INode {
  using INode::INode;
  std::vector<Symbol> syms;  // kNoSymbol for "_"
  std::vector<Lookup> targets;  // per name
  std::vector<INode*> values;
  bool isShort = false;
  bool isDeclaration = false;  // var a, b = ...
};

struct IIndexAssign : INode {
  using INode::INode;
  // The left side is a name of the running scope, and neither the index nor the value runs
  // script code (see IsQuiet in lower.cc): nothing between them can rebind the name.
  bool quiet = false;
  INode* left = nullptr;
  INode* index = nullptr;
  INode* value = nullptr;
};

struct IFieldAssign : INode {
  using INode::INode;
  // The left side is a name of the running scope, and the value runs no script code (see IsQuiet
  // in lower.cc): the struct the name holds stays there while the value is evaluated.
  bool quiet = false;
  INode* left = nullptr;
  std::string field;
  INode* value = nullptr;
  mutable std::atomic<uint64_t> fieldKey{0};  // see Struct::GetField
};

struct IIf : INode {
  using INode::INode;
  INode* cond = nullptr;
  IBlock* body = nullptr;
  INode* alt = nullptr;  // IIf, IBlock or null
};
// `if cond { return x }` (ev::IfReturn): no else, a body held by its host that binds nothing and
// holds only the return of a constant or a name of the running scope.

struct IFor : INode {
  using INode::INode;
  ScopeInfo loop;  // the scope of init, condition and update; the body is a block in it
  INode* init = nullptr;
  INode* cond = nullptr;
  INode* update = nullptr;
  IBlock* body = nullptr;
  // Decided once the names are known. The condition compares a name of the running scope or an
  // element of an array it holds (`xs[i]`, then compareElements) with another or a constant
  // (`i < n`, `xs[i] < pivot`): compared where the values stand while they are numbers.
  const IInfix* compare = nullptr;
  bool compareElements = false;
  // The update steps a name of the running scope by a constant (`i++`, `i -= 2`): changed where
  // it stands while it holds an integer. `stepAt` is the record whose position it leaves.
  uint32_t stepSlot = Candidate::kByName;
  int64_t step = 0;
  const INode* stepAt = nullptr;
};

struct IForIn : INode {
  using INode::INode;
  std::vector<Symbol> names;
  std::vector<uint32_t> slots;  // of the names, in the pass scope
  ScopeInfo pass;               // each pass: the names and the body's statements
  bool raisesLoopDepth = false;  // runs in a scope with an object of its own
  INode* iterable = nullptr;
  IBlock* body = nullptr;
};

struct ISwitch : INode {
  using INode::INode;
  struct Case {
    std::vector<INode*> values;
    IBlock* body = nullptr;
  };
  INode* value = nullptr;
  std::vector<Case> cases;
  IBlock* def = nullptr;
};

struct IReturn : INode {
  using INode::INode;
  std::vector<INode*> values;
};

struct IContinue : INode {
  using INode::INode;
  bool inLoop = false;  // inside a loop's body in its function: always allowed
};

struct IDefer : INode {
  using INode::INode;
  struct ICall* call = nullptr;  // null when the statement holds no call
  std::string exprKind;          // the node kind's name, for the message
};

struct IPrint : INode {
  using INode::INode;
  bool newline = false;
  std::vector<INode*> args;
};

struct IImport : INode {
  using INode::INode;
  struct Item {
    std::string path;
    std::string alias;
    Symbol aliasSym = kNoSymbol;
    syntax::Position pos;
  };
  std::vector<Item> items;
};

struct ITypeDecl : INode {
  using INode::INode;
  Symbol sym = kNoSymbol;
  uint32_t slot = Candidate::kByName;
  std::string name;
  bool isStruct = false;
  std::string typeKind;  // the type node's kind name, for a non-struct declaration
  std::vector<std::pair<std::string, std::string>> fields;
};

struct ParamInfo {
  Symbol sym = kNoSymbol;
  std::string name;
  bool hasType = false;
  std::string typeText;
  INode* def = nullptr;
  // Whether the declared type accepts the common kinds, decided once.
  bool acceptsInteger = true, acceptsFloat = true, acceptsString = true, acceptsBoolean = true;
  bool acceptsArray = true, acceptsMap = true, acceptsStruct = true, acceptsNull = true;
  // Whether `value`'s type passes the declared type.
  bool Accepts(const Value& value) const;
};


// What a call of a function or method runs: its body's records and how its call scope lives.
struct BodyCode {
  const IBlock* block = nullptr;
  // The call scope's slots; null for a body read one statement at a time, whose call scope
  // binds by name.
  const ScopeLayout* layout = nullptr;
  std::vector<uint32_t> paramSlots;                 // per parameter; empty when binding by name
  uint32_t receiverSlot = Candidate::kByName;       // methods
  // Whether a `defer` stands among the body's statements, its branches or its loop bodies.
  bool hasDefer = false;
  // Call scopes of this body that ended, kept for the next calls (Environment::ParkCall); only
  // while one thread runs script code.
  mutable ParkedScopes parked;

  // Where parameter `i` goes in the call scope (kByName for a body bound by name).
  uint32_t ParamSlot(size_t i) const {
    return i < paramSlots.size() ? paramSlots[i] : Candidate::kByName;
  }
};

// The records of a function's or method's body. A body the parser dropped (a top-level
// function of a large file) is read again and prepared the first time anything asks for it;
// calls after that only read the published pointer.
class BodySlot {
 public:
  const BodyCode* get() const {
    const BodyCode* b = code_.load(std::memory_order_acquire);
    if (b != nullptr || source_ == nullptr) [[likely]] return b;
    return prepareDropped();
  }
  const IBlock* block() const {
    const BodyCode* b = get();
    return b ? b->block : nullptr;
  }
  bool hasDefer() const {
    const BodyCode* b = get();
    return b && b->hasDefer;
  }
  void set(const BodyCode* code) { code_.store(code, std::memory_order_release); }
  // A dropped top-level body: read from `source` on its first use and prepared for a call
  // scope binding `receiver` (methods; kNoSymbol for functions) and `params`.
  void setDropped(BodySource* source, const syntax::FunctionStatement::BodyStart& start,
                  Symbol receiver, const std::vector<struct ParamInfo>* params) {
    source_ = source;
    start_ = start;
    receiver_ = receiver;
    params_ = params;
  }

 private:
  const BodyCode* prepareDropped() const;
  const BodyCode* prepareDroppedHere() const;

  mutable std::atomic<const BodyCode*> code_{nullptr};
  BodySource* source_ = nullptr;  // set while the body is still to be read
  syntax::FunctionStatement::BodyStart start_;
  Symbol receiver_ = kNoSymbol;
  const std::vector<ParamInfo>* params_ = nullptr;
};

// What a function literal or declaration makes functions from.
struct FuncInfo {
  std::vector<ParamInfo> params;
  std::vector<std::string> returnTypes;
  BodySlot body;
  std::string printed;  // the function's printed form, which also names its frames
};

struct MethodInfo {
  std::string name;
  Symbol receiverSym = kNoSymbol;
  std::string receiverType;
  std::vector<ParamInfo> params;
  std::vector<std::string> returnTypes;
  BodySlot body;
};

struct IFuncDecl : INode {
  using INode::INode;
  Symbol sym = kNoSymbol;
  uint32_t slot = Candidate::kByName;
  std::string name;
  FuncInfo* info = nullptr;
  bool hasParams = false;
  bool hasReturns = false;
};

struct IMethodDecl : INode {
  using INode::INode;
  Symbol receiverTypeSym = kNoSymbol;
  Lookup receiverType;
  MethodInfo* method = nullptr;
};

struct IConstant : INode {
  using INode::INode;
  Value value;
};

struct IIdent : INode {
  using INode::INode;
  Lookup lookup;  // lookup.sym: SymbolName gives the text back
};

// An operator's text, a view of the node's static text, kept as a pointer and a length so that
// the length and the operator fit in what would be padding after INode.
struct IPrefix : INode {
  using INode::INode;
  UnOp op = UnOp::kOther;
  uint8_t opLength = 0;
  const char* opChars = "";
  INode* right = nullptr;
  std::string_view opText() const { return {opChars, opLength}; }
};

struct IInfix : INode {
  using INode::INode;
  BinOp op = BinOp::kOther;
  uint8_t opLength = 0;
  // Both operands are constants or names of the running scope (decided once the names are known).
  bool leaves = false;
  const char* opChars = "";
  INode* left = nullptr;
  INode* right = nullptr;
  std::string_view opText() const { return {opChars, opLength}; }
};

// A "." expression that is not called.
struct IDot : INode {
  using INode::INode;
  INode* left = nullptr;
  Symbol leftSym = kNoSymbol;  // when the left side is an identifier
  bool leftBound = false;      // the name is bound where the dot is (so no module alias)
  std::string leftName;
  bool rightIsIdent = false;
  std::string rightName;
  mutable std::atomic<uint64_t> fieldKey{0};  // see Struct::GetField
  // The library function `left.name` last found as a module function in a top-level scope
  // (`root`, under its named-bindings stamp), no scope between having modules, while no module
  // table changed (Environment::ModuleEpoch). Read and written only while one thread runs
  // script code.
  struct ModuleMemo {
    uint64_t epoch = 0;
    uint64_t stamp = 0;
    const Environment* root = nullptr;
    const value::BuiltinFunction* fn = nullptr;
    value::Object* module = nullptr;
  };
  mutable ModuleMemo moduleMemo;
};

struct ICall : INode {
  using INode::INode;
  INode* callee = nullptr;
  std::span<INode* const> args;  // carved from the record blocks
  // A callee of the form `x.name`: the pieces, for module functions and methods.
  IDot* dot = nullptr;
  // The struct method this call found last: of the type with that serial, while its methods
  // stay at that version (the type keeps the scope alive meanwhile). Read and written only while
  // one thread runs script code.
  struct MethodMemo {
    uint64_t typeSerial = 0;
    uint64_t version = 0;
    const MethodInfo* method = nullptr;
    Environment* scope = nullptr;
  };
  mutable MethodMemo methodMemo;
};

struct IIndex : INode {
  using INode::INode;
  bool quiet = false;  // as for IIndexAssign, of the index
  INode* left = nullptr;
  INode* index = nullptr;
};

struct ISlice : INode {
  using INode::INode;
  INode* left = nullptr;
  INode* start = nullptr;
  INode* end = nullptr;
};

struct IArray : INode {
  using INode::INode;
  std::vector<INode*> elems;
};

struct IMap : INode {
  using INode::INode;
  std::vector<std::pair<INode*, INode*>> pairs;
};

struct IStructLit : INode {
  using INode::INode;
  bool qualified = false;
  std::string package;
  Symbol typeSym = kNoSymbol;
  Lookup type;
  std::string typeName;
  std::vector<std::pair<std::string, INode*>> fields;
};

struct ITypedArrayLit : INode {
  using INode::INode;
  bool qualified = false;
  std::string package;
  Symbol typeSym = kNoSymbol;
  std::string typeName;
  INode* size = nullptr;
  std::vector<INode*> elems;
};

struct IFuncLit : INode {
  using INode::INode;
  FuncInfo* info = nullptr;
};

struct IIncrement : INode {
  using INode::INode;
  bool isIdent = false;
  Symbol sym = kNoSymbol;
  Lookup target;
  bool isPrefix = false;
  bool isIncrement = false;
};

struct IPattern {
  enum Kind : uint8_t { kNone, kWildcard, kIdent, kLiteral, kTuple, kArray, kOther } kind = kNone;
  Symbol sym = kNoSymbol;
  uint32_t slot = Candidate::kByName;  // in the arm's scope
  Value literal;
  std::vector<IPattern*> elems;
};

struct IMatch : INode {
  using INode::INode;
  struct Arm {
    IPattern* pattern = nullptr;
    ScopeInfo scope;  // of the guard, and again of the body: the pattern's names
    INode* guard = nullptr;
    INode* body = nullptr;
  };
  INode* value = nullptr;
  std::vector<Arm> arms;
};

struct IDo : INode {
  using INode::INode;
  const ScopeLayout* layout = nullptr;  // the task's scope
  INode* call = nullptr;
};

struct IUnknown : INode {
  using INode::INode;
  std::string kindName;
  std::string message;  // when set, the error evaluation gives in place of the kind's
};

// Prepares a program (and everything it holds) for evaluation. The program must stay alive as
// long as anything made from the result may run; Keep() arranges that for callers that cannot.
// `source` (may be null) reads the bodies the parser dropped from the program's functions.
IProgram* Lower(const syntax::Program& program, BodySource* source = nullptr);
// Prepares a top-level body given one statement at a time by `next` (null after the last), each
// freed as soon as its records are made: a long body is never held whole. Its call scope binds
// by name (its names are not known before the last statement). `brace` is where the body's `{`
// stands.
const BodyCode* LowerStatements(const std::function<std::unique_ptr<syntax::Statement>()>& next,
                                const syntax::Position& brace);
// Prepares one statement or expression to run in any scope, names found by name (for tests and
// the tail-call facility).
INode* LowerNode(const syntax::Node* node);
// Keeps a program alive for the rest of the process.
const syntax::Program* Keep(std::unique_ptr<syntax::Program> program);

}  // namespace morvith::interp
