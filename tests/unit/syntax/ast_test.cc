// Printed forms of hand-built syntax trees, and teardown of very deep trees.
#include "syntax/ast.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace morvith::syntax {
namespace {

// The file part is left empty, so such a position prints as line and column only.
Position At(int line, int col) { return Position{line, col, {}}; }

// These builders place nodes at 1:1, since the position does not appear in the printed form. Tests
// that check positions construct their nodes directly.
std::unique_ptr<Identifier> Id(std::string name) {
  return std::make_unique<Identifier>(At(1, 1), std::move(name));
}
std::unique_ptr<IntegerLiteral> Int(int64_t v) {
  return std::make_unique<IntegerLiteral>(At(1, 1), v);
}
std::unique_ptr<SimpleType> Ty(std::string name) {
  return std::make_unique<SimpleType>(At(1, 1), std::move(name));
}
std::unique_ptr<BlockStatement> EmptyBlock() { return std::make_unique<BlockStatement>(At(1, 1)); }
std::unique_ptr<InfixExpression> Infix(std::unique_ptr<Expression> l, std::string op,
                                       std::unique_ptr<Expression> r) {
  auto e = std::make_unique<InfixExpression>(At(1, 1));
  e->Left = std::move(l);
  // The string op is destroyed when this function returns, so the operator text is interned first.
  // Other tests assign string literals directly, which last for the whole run.
  e->Operator = InternOperator(op);
  e->Right = std::move(r);
  return e;
}
// Leaving out def gives a null DefaultValue, which prints as a plain "name type" with no equals
// sign.
Parameter Param(std::string name, std::unique_ptr<TypeNode> type,
                std::unique_ptr<Expression> def = nullptr) {
  Parameter p;
  p.Name = Id(std::move(name));
  p.Type = std::move(type);
  p.DefaultValue = std::move(def);
  return p;
}

TEST(PositionTest, PrintsWithAndWithoutFile) {
  EXPECT_EQ((Position{3, 7, InternFilename("demo.mrv")}).String(), "demo.mrv:3:7");
  EXPECT_EQ((Position{3, 7, {}}).String(), "3:7");
  // A default position is 0:0, which differs from any real position counted from 1.
  EXPECT_EQ(Position{}.String(), "0:0");
}

TEST(AstPrintTest, ProgramHeaderAndStatementsRunTogether) {
  Program p(At(1, 1));
  p.PackageName = "main";
  EXPECT_EQ(p.String(), "package main\n");
  auto assign = std::make_unique<AssignStatement>(At(2, 1));
  assign->Name = Id("x");
  assign->Value = Int(1);
  assign->IsShort = true;
  p.Statements.push_back(std::move(assign));
  p.Statements.push_back(std::make_unique<ReturnStatement>(At(3, 1)));
  // Only the header ends in a newline. Nothing is put between statements, so the return follows
  // the 1 directly, and a return without values is just the keyword.
  EXPECT_EQ(p.String(), "package main\nx := 1return");
}

// Trees are built by hand so that children can be missing, and printing must then yield a
// placeholder instead of failing. Rows are added with push_back because they own their nodes, and
// an initializer list would have to copy them.
TEST(AstPrintTest, Statements) {
  struct Row {
    std::unique_ptr<Node> node;
    std::string want;
  };
  std::vector<Row> rows;
  {
    // The gap for the type is printed even when there is none, hence the two spaces before the
    // equals sign.
    auto v = std::make_unique<VarStatement>(At(1, 1));
    v->Name = Id("x");
    v->Value = Int(5);
    rows.push_back({std::move(v), "var x  = 5"});
  }
  {
    auto v = std::make_unique<VarStatement>(At(1, 1));
    v->Name = Id("x");
    v->Type = Ty("int");
    rows.push_back({std::move(v), "var x int = <nil value>"});
  }
  {
    auto v = std::make_unique<ConstStatement>(At(1, 1));
    rows.push_back({std::move(v), "const <nil name>  = <nil value>"});
  }
  {
    // Types run parallel to Names. The null type beside a is left out, and the null name becomes
    // an underscore.
    auto m = std::make_unique<MultipleAssignStatement>(At(1, 1));
    m->Names.push_back(Id("a"));
    m->Names.push_back(nullptr);
    m->Types.push_back(nullptr);
    m->Types.push_back(Ty("int"));
    m->Values.push_back(Int(1));
    m->Values.push_back(Int(2));
    rows.push_back({std::move(m), "var a, _ int = 1, 2"});
  }
  {
    // The short form drops both var and the types. One call may supply several names, so the
    // number of values need not match the number of names.
    auto m = std::make_unique<MultipleAssignStatement>(At(1, 1));
    m->Names.push_back(Id("a"));
    m->Names.push_back(Id("b"));
    m->IsShort = true;
    auto call = std::make_unique<CallExpression>(At(1, 1));
    call->Function = Id("f");
    m->Values.push_back(std::move(call));
    rows.push_back({std::move(m), "a, b := f()"});
  }
  {
    auto s = std::make_unique<IndexAssignStatement>(At(1, 1));
    s->Index = Int(0);
    rows.push_back({std::move(s), "<nil left>[0] = <nil value>"});
  }
  {
    auto s = std::make_unique<CompoundAssignStatement>(At(1, 1));
    s->Name = Id("x");
    // The operator field holds the complete text, equals sign included; printing adds only the
    // spaces around it.
    s->Operator = "</=";
    s->Value = Int(2);
    rows.push_back({std::move(s), "x </= 2"});
  }
  {
    auto s = std::make_unique<FieldAssignment>(At(1, 1));
    s->Left = Id("p");
    s->Field = Id("x");
    s->Value = Int(5);
    rows.push_back({std::move(s), "p.x = 5"});
  }
  rows.push_back({std::make_unique<ExpressionStatement>(At(1, 1)), "<nil expression>"});
  {
    // Missing init and post parts print as <nil>, so both semicolons stay in place and the
    // condition can still be recognised as the middle part.
    auto f = std::make_unique<ForStatement>(At(1, 1));
    f->Condition = Infix(Id("x"), "<", Int(3));
    f->Body = EmptyBlock();
    rows.push_back({std::move(f), "for <nil>; (x < 3); <nil> {}"});
  }
  {
    auto f = std::make_unique<ForInStatement>(At(1, 1));
    f->Identifiers = {"k", "v"};
    f->Iterable = Id("m");
    f->Body = EmptyBlock();
    rows.push_back({std::move(f), "for k, v in m {}"});
  }
  {
    auto s = std::make_unique<SwitchStatement>(At(1, 1));
    s->Value = Id("v");
    auto c = std::make_unique<CaseStatement>(At(1, 1));
    c->Values.push_back(Int(1));
    c->Values.push_back(Int(2));
    c->Body = EmptyBlock();
    s->Cases.push_back(std::move(c));
    rows.push_back({std::move(s), "switch v { case 1, 2 {} }"});
  }
  {
    // A null case keeps its place in the output instead of being skipped, and the default comes
    // after the cases.
    auto s = std::make_unique<SwitchStatement>(At(1, 1));
    s->Value = Id("v");
    s->Cases.push_back(nullptr);
    s->Default = EmptyBlock();
    rows.push_back({std::move(s), "switch v { <nil case> default {} }"});
  }
  {
    // An else-if chain has no node of its own: the inner IfStatement is simply the Alternative of
    // the outer one. A block in that slot prints as a plain else.
    auto i = std::make_unique<IfStatement>(At(1, 1));
    i->Condition = Id("a");
    i->Body = EmptyBlock();
    auto inner = std::make_unique<IfStatement>(At(1, 1));
    inner->Condition = Id("b");
    inner->Body = EmptyBlock();
    inner->Alternative = EmptyBlock();
    i->Alternative = std::move(inner);
    rows.push_back({std::move(i), "if a {} else if b {} else {}"});
  }
  {
    auto imp = std::make_unique<ImportStatement>(At(1, 1));
    auto m1 = std::make_unique<ImportModule>();
    m1->Name = Id("math");
    auto m2 = std::make_unique<ImportModule>();
    m2->Name = Id("./lib");
    m2->Alias = Id("lib2");
    imp->Modules.push_back(std::move(m1));
    imp->Modules.push_back(std::move(m2));
    imp->Modules.push_back(nullptr);
    rows.push_back({std::move(imp), "import math, ./lib as lib2, <nil module>"});
  }
  {
    auto r = std::make_unique<ReturnStatement>(At(1, 1));
    r->Values.push_back(Id("a"));
    r->Values.push_back(nullptr);
    rows.push_back({std::move(r), "return a, <nil>"});
  }
  {
    auto p = std::make_unique<PrintStatement>(At(1, 1));
    // Only the function name is stored; printing supplies the "fmt." in front of it.
    p->FunctionName = "Println";
    p->Arguments.push_back(Id("a"));
    p->Arguments.push_back(Id("b"));
    rows.push_back({std::move(p), "fmt.Println(a, b)"});
  }
  {
    auto f = std::make_unique<FunctionStatement>(At(1, 1));
    f->Name = Id("run");
    f->Body = EmptyBlock();
    rows.push_back({std::move(f), "function run() {}"});
  }
  {
    // Two return types are wrapped in parentheses, while a single one, as in the next function,
    // stands bare.
    auto f = std::make_unique<FunctionStatement>(At(1, 1));
    f->Name = Id("f");
    f->TypeParameters.push_back({Token{}, "T"});
    f->TypeParameters.push_back({Token{}, "U"});
    f->Parameters.push_back(Param("a", std::make_unique<GenericType>(At(1, 1), "T")));
    f->Parameters.push_back(Param("b", std::make_unique<GenericType>(At(1, 1), "U")));
    f->ReturnTypes.push_back(Ty("int"));
    f->ReturnTypes.push_back(Ty("string"));
    f->Body = EmptyBlock();
    rows.push_back({std::move(f), "function f<T, U>(a T, b U) (int, string) {}"});
  }
  {
    // Shows three absences at once: no name prints as anonymous, no body prints as <nil>, and no
    // type parameters print nothing at all.
    auto f = std::make_unique<FunctionStatement>(At(1, 1));
    f->Parameters.push_back(Param("n", Ty("int"), Int(5)));
    f->ReturnTypes.push_back(Ty("int"));
    rows.push_back({std::move(f), "function anonymous(n int = 5) int <nil>"});
  }
  {
    // The receiver is an ordinary parameter, held by pointer and printed in parentheses before the
    // name.
    auto m = std::make_unique<MethodStatement>(At(1, 1));
    m->Receiver = std::make_unique<Parameter>(Param("p", Ty("Point")));
    m->Name = Id("area");
    m->ReturnTypes.push_back(Ty("float64"));
    m->Body = EmptyBlock();
    rows.push_back({std::move(m), "function (p Point) area() float64 {}"});
  }
  for (const auto& row : rows) {
    // Rows carry no label, so the node kind is added to the message to show which one failed.
    EXPECT_EQ(row.node->String(), row.want) << NodeKindName(row.node->Kind());
  }
}

TEST(AstPrintTest, ExpressionsPatternsAndTypes) {
  struct Row {
    std::unique_ptr<Node> node;
    std::string want;
  };
  std::vector<Row> rows;
  // Infix expressions bring their own parentheses, so the text shows how the tree is nested
  // without relying on precedence.
  rows.push_back({Infix(Id("a"), "+", Infix(Id("b"), "*", Id("c"))), "(a + (b * c))"});
  // The dot is treated like any other infix operator, spaces included.
  rows.push_back({Infix(Id("a"), ".", Id("b")), "(a . b)"});
  {
    // No space follows a prefix operator, so a word operator runs into its operand.
    auto p = std::make_unique<PrefixExpression>(At(1, 1));
    p->Operator = "not";
    p->Right = Id("x");
    rows.push_back({std::move(p), "(notx)"});
  }
  {
    auto p = std::make_unique<PrefixExpression>(At(1, 1));
    p->Operator = "-";
    rows.push_back({std::move(p), "(-<nil>)"});
  }
  {
    auto i = std::make_unique<IncrementExpression>(At(1, 1));
    i->Operand = Id("i");
    i->IsIncrement = true;
    rows.push_back({std::move(i), "(i++)"});
  }
  {
    // With IsIncrement left false this is a decrement, and IsPrefix moves the sign to the front.
    // The previous row covers the opposite setting of both flags.
    auto i = std::make_unique<IncrementExpression>(At(1, 1));
    i->Operand = Id("i");
    i->IsPrefix = true;
    rows.push_back({std::move(i), "(--i)"});
  }
  {
    // A missing slice bound prints as nothing, because leaving it out is valid syntax, unlike the
    // absent operands shown as <nil>.
    auto s = std::make_unique<SliceExpression>(At(1, 1));
    s->Left = Id("x");
    s->End = Int(3);
    rows.push_back({std::move(s), "(x[:3])"});
  }
  {
    auto s = std::make_unique<IndexExpression>(At(1, 1));
    s->Left = Id("x");
    s->Index = Int(1);
    rows.push_back({std::move(s), "(x[1])"});
  }
  {
    // A single parameter is printed without parentheses; none or several get them, as the next two
    // rows show.
    auto a = std::make_unique<ArrowFunction>(At(1, 1));
    a->Parameters.push_back(Id("x"));
    a->Body = Infix(Id("x"), "*", Int(2));
    rows.push_back({std::move(a), "x => (x * 2)"});
  }
  {
    auto a = std::make_unique<ArrowFunction>(At(1, 1));
    a->Parameters.push_back(Id("a"));
    // A missing parameter prints as nil without angle brackets here, and so does a missing body.
    a->Parameters.push_back(nullptr);
    a->BlockBody = EmptyBlock();
    rows.push_back({std::move(a), "(a, nil) => {}"});
  }
  rows.push_back({std::make_unique<ArrowFunction>(At(1, 1)), "() => nil"});
  {
    auto m = std::make_unique<MatchExpression>(At(1, 1));
    m->Value = Id("v");
    auto a1 = std::make_unique<MatchArm>(At(1, 1));
    auto lit = std::make_unique<LiteralPattern>(At(1, 1));
    lit->Value = Int(1);
    a1->Pat = std::move(lit);
    a1->Body = Int(10);
    auto a2 = std::make_unique<MatchArm>(At(1, 1));
    a2->Pat = std::make_unique<WildcardPattern>(At(1, 1));
    // The guard goes between the pattern and the arrow. The first arm has none, so the word if is
    // left out there.
    a2->Guard = Id("ok");
    a2->Body = Int(20);
    m->Arms.push_back(std::move(a1));
    m->Arms.push_back(std::move(a2));
    m->Arms.push_back(nullptr);
    rows.push_back({std::move(m), "match v { 1 => 10, _ if ok => 20, <nil arm> }"});
  }
  {
    auto t = std::make_unique<TuplePattern>(At(1, 1));
    t->Elements.push_back(std::make_unique<IdentifierPattern>(At(1, 1), "a"));
    auto arr = std::make_unique<ArrayPattern>(At(1, 1));
    arr->Elements.push_back(std::make_unique<WildcardPattern>(At(1, 1)));
    t->Elements.push_back(std::move(arr));
    rows.push_back({std::move(t), "(a, [_])"});
  }
  {
    // The function type is moved into the map below, so it must be complete before that. A nested
    // type prints without extra parentheses.
    auto fn = std::make_unique<FunctionType>(At(1, 1));
    fn->ParameterTypes.push_back(Ty("int"));
    fn->ReturnTypes.push_back(Ty("bool"));
    auto map = std::make_unique<MapType>(At(1, 1));
    map->KeyType = Ty("string");
    map->ValueType = std::move(fn);
    rows.push_back({std::move(map), "map[string]function(int) bool"});
  }
  {
    auto fn = std::make_unique<FunctionType>(At(1, 1));
    fn->ParameterTypes.push_back(Ty("int"));
    fn->ReturnTypes.push_back(Ty("int"));
    fn->ReturnTypes.push_back(Ty("error"));
    rows.push_back({std::move(fn), "function(int) (int, error)"});
  }
  {
    auto st = std::make_unique<StructType>(At(1, 1));
    for (auto [n, t] : {std::pair{"x", "int"}, std::pair{"y", "float64"}}) {
      auto f = std::make_unique<StructField>(At(1, 1));
      f->Name = Id(n);
      f->Type = Ty(t);
      st->Fields.push_back(std::move(f));
    }
    rows.push_back({std::move(st), "struct { x int; y float64 }"});
  }
  // The spaces inside the braces do not depend on the fields, so an empty struct shows two in a
  // row.
  rows.push_back({std::make_unique<StructType>(At(1, 1)), "struct {  }"});
  {
    auto s = std::make_unique<StructLiteral>(At(1, 1));
    s->Package = Id("geo");
    s->Type = Id("Point");
    s->SetField("x", Int(1));
    s->SetField("y", Int(2));
    // Setting x again replaces its value but keeps its original place, so x still prints before y.
    s->SetField("x", Int(3));
    EXPECT_EQ(s->FindField("x")->String(), "3");
    rows.push_back({std::move(s), "geo.Point{x: 3, y: 2}"});
  }
  {
    auto t = std::make_unique<TypedArrayLiteral>(At(1, 1));
    t->Type = Id("int");
    t->Elements.push_back(Int(1));
    rows.push_back({std::move(t), "int[]{1}"});
  }
  {
    // Unlike struct fields, map pairs are a plain list: equal keys are both kept, in source order,
    // and a missing value prints as <nil>.
    auto m = std::make_unique<MapLiteral>(At(1, 1));
    m->Pairs.emplace_back(std::make_unique<StringLiteral>(At(1, 1), "a"), Int(1));
    m->Pairs.emplace_back(std::make_unique<StringLiteral>(At(1, 1), "a"), nullptr);
    rows.push_back({std::move(m), "{\"a\": 1, \"a\": <nil>}"});
  }
  // Quotes are added around the text, but quotes inside it are not escaped, so the output is for
  // reading and cannot always be parsed back.
  rows.push_back({std::make_unique<StringLiteral>(At(1, 1), "say \"hi\""), "\"say \"hi\"\""});
  rows.push_back({std::make_unique<NoneLiteral>(At(1, 1)), "None"});
  rows.push_back({std::make_unique<BooleanLiteral>(At(1, 1), false), "false"});
  // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // in a long long before the minus is applied.
  rows.push_back({Int(-9223372036854775807LL - 1), "-9223372036854775808"});
  {
    auto d = std::make_unique<DoExpression>(At(1, 1));
    auto call = std::make_unique<CallExpression>(At(1, 1));
    call->Function = Id("worker");
    call->Arguments.push_back(Int(1));
    // Type arguments print between the function name and the argument list.
    call->TypeArguments.push_back(Ty("int"));
    d->Call = std::move(call);
    rows.push_back({std::move(d), "do worker<int>(1)"});
  }
  for (const auto& row : rows) {
    EXPECT_EQ(row.node->String(), row.want) << NodeKindName(row.node->Kind());
  }
}

TEST(AstPrintTest, FloatLiteralsUseShortestText) {
  struct Row {
    double v;
    const char* want;
  };
  // The rows sit on both sides of each switch in notation. From 10^6 upward the exponent form is
  // used, so 100000 stays plain and 1000000 becomes 1e+06; below 10^-4 it is used as well, so
  // 0.0001 stays plain and 0.00001 becomes 1e-05. Exponents have a sign and at least two digits,
  // and the digits are just enough to read back the same double.
  for (auto [v, want] : std::vector<Row>{{3.0, "3"},
                                         {0.25, "0.25"},
                                         {123456.0, "123456"},
                                         {1234567.0, "1.234567e+06"},
                                         {100000.0, "100000"},
                                         {1000000.0, "1e+06"},
                                         {0.0001, "0.0001"},
                                         {0.00001, "1e-05"},
                                         {2.5e-07, "2.5e-07"},
                                         {0.1, "0.1"},
                                         {1e21, "1e+21"},
                                         {-0.5, "-0.5"},
                                         {1.7976931348623157e308, "1.7976931348623157e+308"}}) {
    EXPECT_EQ(FloatLiteral(At(1, 1), v).String(), want) << v;
  }
}

TEST(AstTest, KindsAndFamilies) {
  auto id = Id("x");
  EXPECT_TRUE(id->IsExpression());
  EXPECT_FALSE(id->IsStatement());
  // As gives the same pointer when the kind matches and null when it does not. A null input also
  // gives null, so callers can test the result alone.
  EXPECT_EQ(As<Identifier>(id.get()), id.get());
  EXPECT_EQ(As<IntegerLiteral>(id.get()), nullptr);
  EXPECT_EQ(As<Identifier>(static_cast<Node*>(nullptr)), nullptr);
  EXPECT_TRUE(Ty("int")->IsTypeNode());
  EXPECT_TRUE(WildcardPattern(At(1, 1)).IsPattern());
  EXPECT_TRUE(EmptyBlock()->IsStatement());
  // A match arm is a part of a match expression and does not count as an expression itself.
  EXPECT_FALSE(MatchArm(At(1, 1)).IsExpression());
  EXPECT_EQ(NodeKindName(NodeKind::kStructField), "StructField");
  EXPECT_EQ(NodeKindName(NodeKind::kProgram), "Program");
  EXPECT_EQ(SafeString(nullptr), "<nil>");
}

// Each identifier takes the printed text of its type as its value and the position of that type as
// its own.
TEST(AstTest, TypeNodesToIdentifiersSkipsAbsentEntries) {
  std::vector<std::unique_ptr<TypeNode>> types;
  types.push_back(std::make_unique<SimpleType>(At(2, 5), "int"));
  types.push_back(nullptr);
  auto map = std::make_unique<MapType>(At(3, 1));
  map->KeyType = Ty("string");
  map->ValueType = Ty("any");
  types.push_back(std::move(map));
  auto ids = TypeNodesToIdentifiers(types);
  // The null entry is dropped, so the result is shorter than the input and indexes no longer
  // correspond: the map type moves from 2 to 1. This must stop the test on failure, because the
  // lines below index into the result.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0]->Value, "int");
  EXPECT_EQ(ids[0]->Pos(), At(2, 5));
  EXPECT_EQ(ids[1]->Value, "map[string]any");
  EXPECT_EQ(ids[1]->Pos(), At(3, 1));
}

// Several hundred thousand nested nodes: printing is cut off and destruction does not recurse.
TEST(AstTest, VeryDeepTreesPrintAndDestroyWithoutRecursionLimits) {
  std::unique_ptr<Expression> e = Id("x");
  // Each round makes the previous tree the left child, so the depth equals the number of rounds.
  for (int i = 0; i < 300000; ++i) e = Infix(std::move(e), "+", Int(1));
  std::string text = e->String();
  EXPECT_NE(text.find("..."), std::string::npos);
  // Each level adds six characters, so the full text would be about 1.8 million long. The limit
  // shows that printing really stopped early and did not merely insert dots.
  EXPECT_LT(text.size(), 100000u);
  // A destructor that called itself for each child would need a stack frame or more per level here
  // and overflow the stack.
  e.reset();

  auto block = EmptyBlock();
  // A plain pointer follows the innermost block while ownership stays with the outermost. It is
  // taken before the move, since next is null afterwards.
  BlockStatement* inner = block.get();
  for (int i = 0; i < 300000; ++i) {
    auto next = EmptyBlock();
    BlockStatement* raw = next.get();
    inner->Statements.push_back(std::move(next));
    inner = raw;
  }
  block.reset();
  // Reaching this line is the check: a stack overflow would have ended the process before it.
  SUCCEED();
}

// Nodes share storage blocks; a block must stay while any node in it lives, whichever thread
// made the node, frees it, or has ended.
TEST(AstTest, NodesOutliveTheThreadThatMadeThemAndFreeOnAnyThread) {
  constexpr int kTerms = 100000;  // spans many blocks
  // Each term consists of three separately allocated nodes: the infix, its integer and its
  // identifier. The numbers 0 to 99999 mark the terms, so overwritten storage would show up in the
  // total.
  auto chain = [] {
    std::vector<std::unique_ptr<Expression>> terms;
    for (int i = 0; i < kTerms; ++i) terms.push_back(Infix(Int(i), "+", Id("x")));
    return terms;
  };
  // The casts are unchecked and rely on the exact shape that chain builds. No entry may be null,
  // so this cannot be used on a list that has had terms released.
  auto sum = [](const std::vector<std::unique_ptr<Expression>>& terms) {
    int64_t total = 0;
    for (const auto& t : terms) {
      const auto* e = static_cast<const InfixExpression*>(t.get());
      total += static_cast<const IntegerLiteral*>(e->Left.get())->Value;
      EXPECT_EQ(static_cast<const Identifier*>(e->Right.get())->Value, "x");
    }
    return total;
  };
  // The sum of 0 to 99999 is 4999950000, too large for 32 bits, so the first factor is widened
  // before multiplying.
  const int64_t expected = int64_t{kTerms} * (kTerms - 1) / 2;

  std::vector<std::unique_ptr<Expression>> made;
  // The join makes the finished nodes visible to this thread and ends the maker before anything is
  // read.
  std::thread([&] { made = chain(); }).join();  // the maker has ended
  std::vector<std::unique_ptr<Expression>> mine = chain();
  EXPECT_EQ(sum(made), expected);
  // Every other node freed on the main thread while the rest stay in use.
  for (int i = 0; i < kTerms; i += 2) made[i].reset();
  // The opposite direction: nodes made on the main thread are released on another one.
  std::thread([&] { mine.clear(); }).join();
  std::vector<std::unique_ptr<Expression>> again = chain();  // reuses only emptied storage
  // Half of the entries in made are now null, so the survivors are added up by stepping through
  // the odd indexes only.
  int64_t odd = 0;
  for (int i = 1; i < kTerms; i += 2) {
    odd += static_cast<const IntegerLiteral*>(
               static_cast<const InfixExpression*>(made[i].get())->Left.get())
               ->Value;
  }
  // The first 50000 odd numbers add up to 50000 * 50000 = 2500000000. The survivors must still
  // hold their values after the new chain has been allocated.
  EXPECT_EQ(odd, int64_t{kTerms / 2} * kTerms / 2);
  EXPECT_EQ(sum(again), expected);
}

}  // namespace
}  // namespace morvith::syntax
