// Printed forms and teardown of the syntax tree.
#include "syntax/ast.h"

#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <unordered_set>

#include "base/name_table.h"

namespace morvith::syntax {

namespace {

// Printing recurses over the tree; past this depth a subtree prints as "..." so that a
// hand-built or pathological tree cannot exhaust the stack.
constexpr int kMaxPrintDepth = 2000;
// How many PrintNode calls are open on this thread. Being per thread, it lets several threads
// print at once without sharing a limit.
thread_local int gPrintDepth = 0;

// Moving the child out leaves the owner's member null. Absent children are skipped, so the list
// never receives a null entry from here, and DisposeSubtrees relies on that when it calls through
// each entry.
template <class T>
void takeOne(NodeList& out, std::unique_ptr<T>& child) {
  if (child) out.push_back(std::move(child));
}

// The vector keeps its length; its entries are null afterwards.
template <class T>
void takeOne(NodeList& out, std::vector<std::unique_ptr<T>>& children) {
  for (auto& child : children) takeOne(out, child);
}

// A parameter is not pushed itself: its three children go into the list and the emptied parameter
// stays with its owner.
void takeOne(NodeList& out, Parameter& p) {
  takeOne(out, p.Name);
  takeOne(out, p.Type);
  takeOne(out, p.DefaultValue);
}

void takeOne(NodeList& out, std::vector<Parameter>& params) {
  for (auto& p : params) takeOne(out, p);
}

// Moves the present children, single ones or whole lists, into `out`.
template <class... Children>
void take(NodeList& out, Children&... children) {
  (takeOne(out, children), ...);
}

// The node's printed form, or nilText where it is absent.
void printNodeOr(std::string& out, const Node* node, std::string_view nilText) {
  if (node) {
    // Goes through PrintNode rather than calling Print, so that the nesting is counted.
    PrintNode(out, node);
  } else {
    out += nilText;
  }
}

// Appends the entries' printed forms joined by sep; absent entries print as nilText.
template <class T>
void printJoined(std::string& out, const std::vector<std::unique_ptr<T>>& list,
                 std::string_view sep, std::string_view nilText = "<nil>") {
  // An absent entry still takes its place between separators: a, null, b joined by ", " gives "a,
  // <nil>, b".
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += sep;
    first = false;
    printNodeOr(out, item.get(), nilText);
  }
}

// open, the entries joined by ", ", close.
template <class T>
void printEnclosed(std::string& out, char open, const std::vector<std::unique_ptr<T>>& list,
                   char close) {
  out += open;
  printJoined(out, list, ", ");
  out += close;
}

// Parameters are held by value, so none can be absent. Their own Print is called directly and adds
// no nesting level; the children inside do.
void printParameters(std::string& out, const std::vector<Parameter>& params) {
  bool first = true;
  for (const auto& p : params) {
    if (!first) out += ", ";
    first = false;
    p.Print(out);
  }
}

// Nothing without return types, " T" for one, " (T1, T2)" for more.
void printReturnPart(std::string& out, const std::vector<std::unique_ptr<TypeNode>>& types) {
  if (types.empty()) return;
  // The count decides, not the content: a single null entry prints as " <nil>".
  if (types.size() == 1) {
    out += ' ';
    PrintNode(out, types[0].get());
    return;
  }
  out += ' ';
  printEnclosed(out, '(', types, ')');
}

// "(parameters) returns body": the tail shared by every form of function.
void printSignatureAndBody(std::string& out, const std::vector<Parameter>& params,
                           const std::vector<std::unique_ptr<TypeNode>>& returnTypes,
                           const Node* body) {
  // Writes no space before the parenthesis, so callers put the name or the word "function"
  // directly in front. An absent body prints as "<nil>".
  out += '(';
  printParameters(out, params);
  out += ')';
  printReturnPart(out, returnTypes);
  out += ' ';
  PrintNode(out, body);
}

// Appends the name directly instead of through PrintNode, so it neither counts as a nesting level
// nor turns into "..." at the limit.
void printIdentOr(std::string& out, const Identifier* id, std::string_view nilText) {
  if (id) {
    out += id->Value;
  } else {
    out += nilText;
  }
}

// Gives "geo.Point" with a package and "Point" without one.
void printTypeName(std::string& out, const Identifier* package, const Identifier* type) {
  if (package) {
    out += package->Value;
    out += '.';
  }
  printIdentOr(out, type, "<nil>");
}

// NodeKindName indexes this list with the numeric value of NodeKind, so the order here must be the
// order of that enumeration. A kind inserted in the middle without its name shifts the names of
// those after it. The array size has to be raised with each addition; a size larger than the list
// would leave empty names at the end.
constexpr std::array<std::string_view, 60> kKindNameList = {
    "Program",
    "VarStatement",
    "ConstStatement",
    "AssignStatement",
    "CompoundAssignStatement",
    "MultipleAssignStatement",
    "IndexAssignStatement",
    "FieldAssignment",
    "ExpressionStatement",
    "IfStatement",
    "ForStatement",
    "ForInStatement",
    "WhileStatement",
    "SwitchStatement",
    "CaseStatement",
    "BlockStatement",
    "BreakStatement",
    "ContinueStatement",
    "ReturnStatement",
    "DeferStatement",
    "PrintStatement",
    "ImportStatement",
    "TypeStatement",
    "FunctionStatement",
    "MethodStatement",
    "Identifier",
    "IntegerLiteral",
    "FloatLiteral",
    "StringLiteral",
    "BooleanLiteral",
    "NoneLiteral",
    "ArrayLiteral",
    "MapLiteral",
    "StructLiteral",
    "TypedArrayLiteral",
    "PrefixExpression",
    "InfixExpression",
    "IncrementExpression",
    "IndexExpression",
    "SliceExpression",
    "CallExpression",
    "AnonymousFunction",
    "ArrowFunction",
    "MatchExpression",
    "DoExpression",
    "FieldAccess",
    "TupleExpression",
    "ErrorLiteral",
    "LiteralPattern",
    "IdentifierPattern",
    "WildcardPattern",
    "TuplePattern",
    "ArrayPattern",
    "SimpleType",
    "GenericType",
    "MapType",
    "FunctionType",
    "StructType",
    "MatchArm",
    "StructField",
};
constexpr auto kKindNames = base::PackNames<kKindNameList>();

}  // namespace

std::string_view NodeKindName(NodeKind kind) {
  auto i = static_cast<size_t>(kind);
  // A value past the table gives "Unknown" instead of reading out of bounds.
  return i < kKindNames.size() ? kKindNames[i] : std::string_view("Unknown");
}

// ---------------------------------------------------------------------------------------------
// Shared machinery.

std::string Node::String() const {
  // Calls Print directly, so this node does not count toward the depth limit, only those below it.
  // It needs a real node; SafeString is the form that accepts null.
  std::string out;
  Print(out);
  return out;
}

// Frees everything below this node with a loop instead of nested destructor calls, so a very deep
// tree cannot exhaust the stack. The node itself survives, its child members null.
void Node::DisposeChildren() {
  // Declared outside the try, so nodes already moved here when memory runs out are freed as the
  // function returns.
  NodeList work;
  try {
    TakeChildren(work);
    DisposeSubtrees(work);
  } catch (const std::bad_alloc&) {
    // No memory for the work list (the run is ending for that reason): what is left is freed by
    // the members' own destructors, recursively.
  }
}

// Works from the end of the list: for a + b, the infix node is removed, its two operands are
// appended, then the right one is freed before the left. Stack use does not grow with tree depth;
// the pending nodes sit in the list. Entries must not be null.
void DisposeSubtrees(NodeList& work) {
  while (!work.empty()) {
    // The node has to leave the list before its children are taken, because TakeChildren appends
    // to the same list and may move its storage.
    std::unique_ptr<Node> node = std::move(work.back());
    work.pop_back();
    node->TakeChildren(work);
    // `node` is destroyed here with no children left, so its destructor does not recurse.
  }
}

std::string SafeString(const Node* node) {
  std::string out;
  PrintNode(out, node);
  return out;
}

// The entry point for printing a child: it accepts null, and it is where depth is limited. Print
// methods that reach their children through it inherit both.
void PrintNode(std::string& out, const Node* node) {
  if (node == nullptr) {
    out += "<nil>";
    return;
  }
  // The count is 0 for the outermost node, so 2000 nested levels print and the next one becomes
  // "...".
  if (gPrintDepth >= kMaxPrintDepth) {
    out += "...";
    return;
  }
  ++gPrintDepth;
  node->Print(out);
  --gPrintDepth;
}

// Equal names give the same string object, whichever thread asks. The set stores each string in a
// node of its own, so a later rehash does not move it and references handed out earlier stay
// valid.
const std::string& InternName(std::string_view name) {
  // Never destroyed: references handed out must stay valid through static destruction too.
  struct Hash {
    using is_transparent = void;
    // Hashing through a view, together with is_transparent here and in std::equal_to<>, lets find
    // take the view directly; a std::string is built only when the name is new.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  static auto* mu = new std::mutex;
  static auto* names = new std::unordered_set<std::string, Hash, std::equal_to<>>;
  // Held across both the lookup and the insertion, so two threads bringing the same new name end
  // up with one entry.
  std::lock_guard lock(*mu);
  if (auto it = names->find(name); it != names->end()) return *it;
  return *names->emplace(name).first;
}

namespace {

constexpr std::string_view kKnownOperatorList[] = {
    "+",  "-",  "*",  "/",  "%",  "**",  "</", "==",  "!=", "<",   ">",   "<=",  ">=",
    "&",  "|",  "^",  "<<", ">>", "and", "or", "not", "!",  "~",   ".",   "|>",  "&&",
    "||", "+=", "-=", "*=", "/=", "%=",  "&=", "|=",  "^=", "<<=", ">>=", "**=", "</="};
constexpr auto kKnownOperators = base::PackNames<kKnownOperatorList>();

}  // namespace

std::string_view InternOperator(std::string_view text) {
  // The listed operators are matched first and need no lock, since the table is constant. The
  // returned view points into that table and not into the caller's text, which may go away.
  for (std::string_view known : kKnownOperators) {
    if (known == text) return known;
  }
  // Never destroyed: views handed out must stay valid through static destruction too.
  static auto* mu = new std::mutex;
  // The strings stay in place when the set grows. The views depend on it, because a short string
  // keeps its characters inside the string object itself.
  static auto* others = new std::unordered_set<std::string>;
  std::lock_guard lock(*mu);
  // If the text is already present, emplace adds nothing and returns the existing entry.
  return *others->emplace(text).first;
}

// Uses the shortest digits that read back to the same value, in plain notation for decimal
// exponents from -4 to 5 and in scientific notation otherwise. So 123456 prints as "123456",
// 1234567 as "1.234567e+06", 0.0001 as "0.0001" and 0.00001 as "1e-05".
std::string FormatFloatLiteral(double value) {
  // NaN and the infinities have no exponent to look for, so they must be handled before the search
  // for 'e'.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(sci.ptr - buf));
  size_t e = text.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over: "1e+06" is read
  // from "06" and gives 6.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  if (exponent < -4 || exponent >= 6) return std::string(text);
  // Overwrites the scientific text in the same buffer, which is no longer needed. Within this
  // exponent range the plain form stays far below 64 characters.
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, static_cast<size_t>(fixed.ptr - buf));
}

// Turns each type into an identifier that carries its printed text and position. Null entries are
// dropped, so the result may be shorter than the input and the indexes need not line up.
std::vector<std::unique_ptr<Identifier>> TypeNodesToIdentifiers(
    const std::vector<std::unique_ptr<TypeNode>>& types) {
  std::vector<std::unique_ptr<Identifier>> ids;
  ids.reserve(types.size());
  for (const auto& t : types) {
    if (t) ids.push_back(std::make_unique<Identifier>(t->Pos(), t->String()));
  }
  return ids;
}

const std::string& NameOf(const std::unique_ptr<Identifier>& id) {
  // Static so that a reference can be returned for an absent identifier. For a present one, the
  // reference lives only as long as the identifier does.
  static const std::string kEmpty;
  return id ? id->Value : kEmpty;
}

// Prints "x int = 5"; the type and the default are left out when absent, while an absent name
// shows as "<nil>".
void Parameter::Print(std::string& out) const {
  PrintNode(out, Name.get());
  if (Type) {
    out += ' ';
    PrintNode(out, Type.get());
  }
  if (DefaultValue) {
    out += " = ";
    PrintNode(out, DefaultValue.get());
  }
}

std::string Parameter::String() const {
  std::string out;
  Print(out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Root and statements.

void Program::Print(std::string& out) const {
  if (!PackageName.empty()) {
    out += "package ";
    out += PackageName;
    out += '\n';
  }
  // Nothing is put between statements, so their texts run together.
  for (const auto& s : Statements) PrintNode(out, s.get());
}
void Program::TakeChildren(NodeList& out) { take(out, Statements); }

namespace {
// Shared by var and const. The space after the name does not depend on the type: with one the text
// is "var x int = 1", without one two spaces precede the equals sign.
void printDeclaration(std::string& out, std::string_view keyword, const Identifier* name,
                      const TypeNode* type, const Expression* value) {
  out += keyword;
  out += ' ';
  printIdentOr(out, name, "<nil name>");
  out += ' ';
  if (type) PrintNode(out, type);
  out += " = ";
  printNodeOr(out, value, "<nil value>");
}
}  // namespace

void VarStatement::Print(std::string& out) const {
  printDeclaration(out, "var", Name.get(), Type.get(), Value.get());
}
void VarStatement::TakeChildren(NodeList& out) { take(out, Name, Type, Value); }

void ConstStatement::Print(std::string& out) const {
  printDeclaration(out, "const", Name.get(), Type.get(), Value.get());
}
void ConstStatement::TakeChildren(NodeList& out) { take(out, Name, Type, Value); }

void AssignStatement::Print(std::string& out) const {
  printIdentOr(out, Name.get(), "<nil name>");
  out += IsShort ? " := " : " = ";
  printNodeOr(out, Value.get(), "<nil value>");
}
void AssignStatement::TakeChildren(NodeList& out) { take(out, Name, Value); }

void CompoundAssignStatement::Print(std::string& out) const {
  PrintNode(out, Name.get());
  out += ' ';
  // The operator is printed as stored, so it must already include its equals sign, as in "+=".
  out += Operator;
  out += ' ';
  PrintNode(out, Value.get());
}
void CompoundAssignStatement::TakeChildren(NodeList& out) { take(out, Name, Value); }

void MultipleAssignStatement::Print(std::string& out) const {
  // The short form is marked by ":=" instead of the keyword.
  if (!IsShort) out += "var ";
  for (size_t i = 0; i < Names.size(); ++i) {
    if (i > 0) out += ", ";
    printIdentOr(out, Names[i].get(), "_");
    // Types may be shorter than Names or have null entries. Names a and b with int for the first
    // only print as "var a int, b = 1, 2".
    if (i < Types.size() && Types[i]) {
      out += ' ';
      PrintNode(out, Types[i].get());
    }
  }
  out += IsShort ? " := " : " = ";
  printJoined(out, Values, ", ");
}
void MultipleAssignStatement::TakeChildren(NodeList& out) { take(out, Names, Types, Values); }

// Printed without the parentheses that IndexExpression adds: "a[0] = 5".
void IndexAssignStatement::Print(std::string& out) const {
  printNodeOr(out, Left.get(), "<nil left>");
  out += '[';
  printNodeOr(out, Index.get(), "<nil index>");
  out += "] = ";
  printNodeOr(out, Value.get(), "<nil value>");
}
void IndexAssignStatement::TakeChildren(NodeList& out) { take(out, Left, Index, Value); }

void FieldAssignment::Print(std::string& out) const {
  PrintNode(out, Left.get());
  out += '.';
  PrintNode(out, Field.get());
  out += " = ";
  PrintNode(out, Value.get());
}
void FieldAssignment::TakeChildren(NodeList& out) { take(out, Left, Field, Value); }

void ExpressionStatement::Print(std::string& out) const {
  printNodeOr(out, Expr.get(), "<nil expression>");
}
void ExpressionStatement::TakeChildren(NodeList& out) { take(out, Expr); }

void IfStatement::Print(std::string& out) const {
  out += "if ";
  PrintNode(out, Condition.get());
  out += ' ';
  PrintNode(out, Body.get());
  if (Alternative) {
    out += " else ";
    PrintNode(out, Alternative.get());
  }
}
void IfStatement::TakeChildren(NodeList& out) { take(out, Condition, Body, Alternative); }

void ForStatement::Print(std::string& out) const {
  out += "for ";
  // Absent clauses are not left blank: a loop with none of the three prints "for <nil>; <nil>;
  // <nil> " and then its body.
  PrintNode(out, Init.get());
  out += "; ";
  PrintNode(out, Condition.get());
  out += "; ";
  PrintNode(out, Update.get());
  out += ' ';
  PrintNode(out, Body.get());
}
void ForStatement::TakeChildren(NodeList& out) { take(out, Init, Condition, Update, Body); }

void ForInStatement::Print(std::string& out) const {
  out += "for ";
  for (size_t i = 0; i < Identifiers.size(); ++i) {
    if (i > 0) out += ", ";
    out += Identifiers[i];
  }
  out += " in ";
  PrintNode(out, Iterable.get());
  out += ' ';
  PrintNode(out, Body.get());
}
// The loop names are plain strings, not nodes, so only the iterable and the body are handed over.
void ForInStatement::TakeChildren(NodeList& out) { take(out, Iterable, Body); }

// Source-like: the language writes a condition loop as `for cond { }`.
void WhileStatement::Print(std::string& out) const {
  out += "for ";
  PrintNode(out, Condition.get());
  out += ' ';
  PrintNode(out, Body.get());
}
void WhileStatement::TakeChildren(NodeList& out) { take(out, Condition, Body); }

void SwitchStatement::Print(std::string& out) const {
  out += "switch ";
  PrintNode(out, Value.get());
  out += " { ";
  // Cases are separated by a space alone, giving "switch x { case 1 {a} default {b} }".
  printJoined(out, Cases, " ", "<nil case>");
  if (Default) {
    out += " default ";
    PrintNode(out, Default.get());
  }
  out += " }";
}
void SwitchStatement::TakeChildren(NodeList& out) { take(out, Value, Cases, Default); }

void CaseStatement::Print(std::string& out) const {
  out += "case ";
  printJoined(out, Values, ", ", "<nil value>");
  out += ' ';
  PrintNode(out, Body.get());
}
void CaseStatement::TakeChildren(NodeList& out) { take(out, Values, Body); }

void BlockStatement::Print(std::string& out) const {
  out += '{';
  // As in Program, statements follow one another without a separator: a and b give "{ab}".
  for (const auto& s : Statements) PrintNode(out, s.get());
  out += '}';
}
void BlockStatement::TakeChildren(NodeList& out) { take(out, Statements); }

void BreakStatement::Print(std::string& out) const { out += "break"; }
void ContinueStatement::Print(std::string& out) const { out += "continue"; }

void ReturnStatement::Print(std::string& out) const {
  out += "return";
  // A bare return ends here, without a trailing space.
  if (Values.empty()) return;
  out += ' ';
  printJoined(out, Values, ", ");
}
void ReturnStatement::TakeChildren(NodeList& out) { take(out, Values); }

void DeferStatement::Print(std::string& out) const {
  out += "defer ";
  PrintNode(out, Call.get());
}
void DeferStatement::TakeChildren(NodeList& out) { take(out, Call); }

void PrintStatement::Print(std::string& out) const {
  // The "fmt." prefix is fixed text; the node stores only the part after it.
  out += "fmt.";
  out += FunctionName;
  printEnclosed(out, '(', Arguments, ')');
}
void PrintStatement::TakeChildren(NodeList& out) { take(out, Arguments); }

void ImportStatement::Print(std::string& out) const {
  out += "import ";
  bool first = true;
  for (const auto& m : Modules) {
    if (!first) out += ", ";
    first = false;
    // Has to come before the reads of Name and Alias, which go through m.
    if (!m) {
      out += "<nil module>";
      continue;
    }
    printIdentOr(out, m->Name.get(), "<nil>");
    if (m->Alias) {
      out += " as ";
      out += m->Alias->Value;
    }
  }
}
// The entries themselves stay in Modules; only the identifiers they hold are moved out.
void ImportStatement::TakeChildren(NodeList& out) {
  for (auto& m : Modules) {
    if (!m) continue;
    take(out, m->Name);
    take(out, m->Alias);
  }
}

void TypeStatement::Print(std::string& out) const {
  out += "type ";
  PrintNode(out, Name.get());
  out += ' ';
  PrintNode(out, Type.get());
}
void TypeStatement::TakeChildren(NodeList& out) { take(out, Name, Type); }

void FunctionStatement::Print(std::string& out) const {
  out += "function ";
  printIdentOr(out, Name.get(), "anonymous");
  // Gives "function f<T, U>(...)"; without type parameters the angle brackets are left out too.
  if (!TypeParameters.empty()) {
    out += '<';
    for (size_t i = 0; i < TypeParameters.size(); ++i) {
      if (i > 0) out += ", ";
      out += TypeParameters[i].Name;
    }
    out += '>';
  }
  printSignatureAndBody(out, Parameters, ReturnTypes, Body.get());
}
void FunctionStatement::TakeChildren(NodeList& out) {
  take(out, Name, Parameters, ReturnTypes, Body);
}

void MethodStatement::Print(std::string& out) const {
  out += "function ";
  // A receiver p of type Point gives "function (p Point) Area()" and so on.
  if (Receiver) {
    out += '(';
    Receiver->Print(out);
    out += ") ";
  }
  PrintNode(out, Name.get());
  printSignatureAndBody(out, Parameters, ReturnTypes, Body.get());
}
void MethodStatement::TakeChildren(NodeList& out) {
  // The check is needed because the receiver is dereferenced to reach the overload that takes a
  // parameter's children.
  if (Receiver) take(out, *Receiver);
  take(out, Name, Parameters, ReturnTypes, Body);
}

// ---------------------------------------------------------------------------------------------
// Expressions.

void Identifier::Print(std::string& out) const { out += Value; }

void IntegerLiteral::Print(std::string& out) const {
  // Enough for any 64-bit integer, whose longest form has 20 characters with the sign. to_chars
  // writes no terminating zero, hence the append by end pointer.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  out.append(buf, r.ptr);
}

void FloatLiteral::Print(std::string& out) const { out += FormatFloatLiteral(Value); }

void StringLiteral::Print(std::string& out) const {
  out += '"';
  // The value goes out as stored, without escapes: a line break in it is a line break in the
  // output.
  out += Value;
  out += '"';
}

void BooleanLiteral::Print(std::string& out) const { out += Value ? "true" : "false"; }

void NoneLiteral::Print(std::string& out) const { out += "None"; }

void ArrayLiteral::Print(std::string& out) const { printEnclosed(out, '[', Elements, ']'); }
void ArrayLiteral::TakeChildren(NodeList& out) { take(out, Elements); }

void MapLiteral::Print(std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : Pairs) {
    if (!first) out += ", ";
    first = false;
    PrintNode(out, key.get());
    out += ": ";
    PrintNode(out, value.get());
  }
  out += '}';
}
void MapLiteral::TakeChildren(NodeList& out) {
  for (auto& [key, value] : Pairs) {
    take(out, key);
    take(out, value);
  }
}

// Setting an existing name replaces its value and frees the old one, but keeps its position: a: 1,
// b: 2 followed by a: 3 gives a: 3, b: 2. New names go at the end, so Print shows the order of
// first setting.
void StructLiteral::SetField(std::string name, std::unique_ptr<Expression> value) {
  for (auto& [n, v] : Fields) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  Fields.emplace_back(std::move(name), std::move(value));
}

// The pointer stays owned by this literal. nullptr means either that no field has the name or that
// the field's value is absent.
const Expression* StructLiteral::FindField(std::string_view name) const {
  for (const auto& [n, v] : Fields) {
    if (n == name) return v.get();
  }
  return nullptr;
}

void StructLiteral::Print(std::string& out) const {
  printTypeName(out, Package.get(), Type.get());
  out += '{';
  bool first = true;
  for (const auto& [name, value] : Fields) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
    PrintNode(out, value.get());
  }
  out += '}';
}
void StructLiteral::TakeChildren(NodeList& out) {
  take(out, Package);
  take(out, Type);
  for (auto& field : Fields) take(out, field.second);
}

void TypedArrayLiteral::Print(std::string& out) const {
  printTypeName(out, Package.get(), Type.get());
  out += '[';
  // Without a size the brackets stay empty: "int[]{1, 2}" as opposed to "int[2]{1, 2}".
  if (Size) PrintNode(out, Size.get());
  out += ']';
  printEnclosed(out, '{', Elements, '}');
}
void TypedArrayLiteral::TakeChildren(NodeList& out) { take(out, Package, Type, Size, Elements); }

void PrefixExpression::Print(std::string& out) const {
  out += '(';
  out += Operator;
  PrintNode(out, Right.get());
  out += ')';
}
void PrefixExpression::TakeChildren(NodeList& out) { take(out, Right); }

void InfixExpression::Print(std::string& out) const {
  // The parentheses make the tree's grouping visible: a sum whose right side is a product prints
  // as "(a + (b * c))".
  out += '(';
  PrintNode(out, Left.get());
  out += ' ';
  out += Operator;
  out += ' ';
  PrintNode(out, Right.get());
  out += ')';
}
void InfixExpression::TakeChildren(NodeList& out) { take(out, Left, Right); }

void IncrementExpression::Print(std::string& out) const {
  std::string_view op = IsIncrement ? "++" : "--";
  out += '(';
  // The operator's side is part of the printed form: "(++x)" or "(x++)".
  if (IsPrefix) {
    out += op;
    PrintNode(out, Operand.get());
  } else {
    PrintNode(out, Operand.get());
    out += op;
  }
  out += ')';
}
void IncrementExpression::TakeChildren(NodeList& out) { take(out, Operand); }

void IndexExpression::Print(std::string& out) const {
  out += '(';
  PrintNode(out, Left.get());
  out += '[';
  PrintNode(out, Index.get());
  out += "])";
}
void IndexExpression::TakeChildren(NodeList& out) { take(out, Left, Index); }

void SliceExpression::Print(std::string& out) const {
  out += '(';
  PrintNode(out, Left.get());
  out += '[';
  // Open bounds are left blank rather than shown as "<nil>": "(a[1:])", "(a[:2])" or "(a[:])".
  if (Start) PrintNode(out, Start.get());
  out += ':';
  if (End) PrintNode(out, End.get());
  out += "])";
}
void SliceExpression::TakeChildren(NodeList& out) { take(out, Left, Start, End); }

void CallExpression::Print(std::string& out) const {
  PrintNode(out, Function.get());
  // Angle brackets appear only with explicit type arguments, as in "f<int>(x)"; the round ones are
  // always written.
  if (!TypeArguments.empty()) printEnclosed(out, '<', TypeArguments, '>');
  printEnclosed(out, '(', Arguments, ')');
}
void CallExpression::TakeChildren(NodeList& out) { take(out, Function, TypeArguments, Arguments); }

void AnonymousFunction::Print(std::string& out) const {
  out += "function";
  printSignatureAndBody(out, Parameters, ReturnTypes, Body.get());
}
void AnonymousFunction::TakeChildren(NodeList& out) { take(out, Parameters, ReturnTypes, Body); }

void ArrowFunction::Print(std::string& out) const {
  // Only a single, present parameter goes without parentheses: "x => ...". None gives "()",
  // several "(a, b)", and a single absent one "(nil)".
  if (Parameters.size() == 1 && Parameters[0]) {
    out += Parameters[0]->Value;
  } else {
    out += '(';
    printJoined(out, Parameters, ", ", "nil");
    out += ')';
  }
  out += " => ";
  // The expression body wins if both are set; with neither, "nil" stands in its place.
  if (Body) {
    PrintNode(out, Body.get());
  } else if (BlockBody) {
    PrintNode(out, BlockBody.get());
  } else {
    out += "nil";
  }
}
// Both bodies are taken, whichever one Print would show, so neither is left for a recursive
// destructor.
void ArrowFunction::TakeChildren(NodeList& out) { take(out, Parameters, Body, BlockBody); }

void MatchExpression::Print(std::string& out) const {
  out += "match ";
  PrintNode(out, Value.get());
  out += " { ";
  // Arms are separated by commas, giving "match x { 1 => a, _ => b }".
  printJoined(out, Arms, ", ", "<nil arm>");
  out += " }";
}
void MatchExpression::TakeChildren(NodeList& out) { take(out, Value, Arms); }

void DoExpression::Print(std::string& out) const {
  out += "do ";
  PrintNode(out, Call.get());
}
void DoExpression::TakeChildren(NodeList& out) { take(out, Call); }

void FieldAccess::Print(std::string& out) const {
  out += '(';
  PrintNode(out, Left.get());
  // The spaces around the dot set this apart from FieldAssignment, which prints "p.x".
  out += " . ";
  PrintNode(out, Field.get());
  out += ')';
}
void FieldAccess::TakeChildren(NodeList& out) { take(out, Left, Field); }

void TupleExpression::Print(std::string& out) const { printEnclosed(out, '(', Elements, ')'); }
void TupleExpression::TakeChildren(NodeList& out) { take(out, Elements); }

void ErrorLiteral::Print(std::string& out) const {
  out += "error(\"";
  out += Value;
  out += "\")";
}

// ---------------------------------------------------------------------------------------------
// Patterns.

void LiteralPattern::Print(std::string& out) const { PrintNode(out, Value.get()); }
void LiteralPattern::TakeChildren(NodeList& out) { take(out, Value); }

void IdentifierPattern::Print(std::string& out) const { out += Name; }

void WildcardPattern::Print(std::string& out) const { out += '_'; }

// Same brackets as TupleExpression, so the text alone does not tell a pattern from an expression.
void TuplePattern::Print(std::string& out) const { printEnclosed(out, '(', Elements, ')'); }
void TuplePattern::TakeChildren(NodeList& out) { take(out, Elements); }

void ArrayPattern::Print(std::string& out) const { printEnclosed(out, '[', Elements, ']'); }
void ArrayPattern::TakeChildren(NodeList& out) { take(out, Elements); }

// ---------------------------------------------------------------------------------------------
// Type nodes.

void SimpleType::Print(std::string& out) const { out += Name; }

void GenericType::Print(std::string& out) const { out += Name; }

void MapType::Print(std::string& out) const {
  // Gives "map[string]int"; a nested map simply continues after the bracket.
  out += "map[";
  PrintNode(out, KeyType.get());
  out += ']';
  PrintNode(out, ValueType.get());
}
void MapType::TakeChildren(NodeList& out) { take(out, KeyType, ValueType); }

void FunctionType::Print(std::string& out) const {
  out += "function";
  printEnclosed(out, '(', ParameterTypes, ')');
  // Follows the same rule as function declarations: nothing, one bare type, or a list in
  // parentheses.
  printReturnPart(out, ReturnTypes);
}
void FunctionType::TakeChildren(NodeList& out) { take(out, ParameterTypes, ReturnTypes); }

void StructType::Print(std::string& out) const {
  out += "struct { ";
  // Fields are joined by semicolons: "struct { x int; y int }".
  printJoined(out, Fields, "; ");
  out += " }";
}
void StructType::TakeChildren(NodeList& out) { take(out, Fields); }

// ---------------------------------------------------------------------------------------------
// Plain nodes.

void MatchArm::Print(std::string& out) const {
  PrintNode(out, Pat.get());
  // The guard stands between pattern and arrow, as in "n if (n > 0) => n", and is left out
  // entirely when absent.
  if (Guard) {
    out += " if ";
    PrintNode(out, Guard.get());
  }
  out += " => ";
  PrintNode(out, Body.get());
}
void MatchArm::TakeChildren(NodeList& out) { take(out, Pat, Guard, Body); }

void StructField::Print(std::string& out) const {
  PrintNode(out, Name.get());
  out += ' ';
  PrintNode(out, Type.get());
}
void StructField::TakeChildren(NodeList& out) { take(out, Name, Type); }

}  // namespace morvith::syntax
