// Struct layouts: sharing between structs of one shape, fields added later, and layouts made
// once the numbered table is full.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "value/value.h"

namespace morvith::value {
namespace {

Value I(int64_t i) { return Value::Integer(i); }

// The pairs of a literal as the machine's stack holds them: name, value, name, value, ...
std::vector<Value> pairsOf(std::vector<std::string> names) {
  std::vector<Value> pairs;
  for (size_t i = 0; i < names.size(); ++i) {
    pairs.push_back(MakeString(names[i]));
    pairs.push_back(I(static_cast<int64_t>(i)));
  }
  return pairs;
}

TEST(StructLayoutTest, StructsOfOneShapeShareOneLayout) {
  Ref<Struct> a = Struct::Make("Pt", {{"x", I(1)}, {"y", I(2)}});
  Ref<Struct> b = Struct::Make("Pt", {{"x", I(3)}, {"y", I(4)}});
  ASSERT_NE(a->LayoutId(), 0u);
  EXPECT_EQ(&a->Layout(), &b->Layout());
  EXPECT_EQ(a->LayoutId(), b->LayoutId());
  EXPECT_EQ(StructLayout::Numbered(a->LayoutId()), &a->Layout());

  // Another order, another type name or another field set is another layout.
  EXPECT_NE(&Struct::Make("Pt", {{"y", I(1)}, {"x", I(2)}})->Layout(), &a->Layout());
  EXPECT_NE(&Struct::Make("Qt", {{"x", I(1)}, {"y", I(2)}})->Layout(), &a->Layout());
  EXPECT_NE(&Struct::Make("Pt", {{"x", I(1)}})->Layout(), &a->Layout());

  // A literal naming the same fields with strings of its own finds the same layout.
  Value type = MakeString("Pt");
  std::vector<Value> pairs = pairsOf({"x", "y"});
  Ref<StructLayout> literal = StructLayout::OfLiteral(*type.as<String>(), pairs.data(), 2);
  EXPECT_EQ(literal.get(), &a->Layout());
  Ref<Struct> c = Struct::MakeLiteral(*literal, pairs.data());
  EXPECT_EQ(Value(c).Inspect(), "Pt{x: 0, y: 1}");
  EXPECT_EQ(Value(a).Inspect(), "Pt{x: 1, y: 2}");

  // Of two fields of one name the first is kept.
  EXPECT_EQ(Value(Struct::Make("Pt", {{"x", I(1)}, {"x", I(5)}, {"y", I(2)}})).Inspect(),
            "Pt{x: 1, y: 2}");
}

TEST(StructLayoutTest, ALiteralMatchesByTextNotByIdentity) {
  std::vector<Value> first = pairsOf({"left", "right"});
  Value tree = MakeString("Tree");
  Ref<StructLayout> l = StructLayout::OfLiteral(*tree.as<String>(), first.data(), 2);
  struct Case {
    Value type;
    std::vector<Value> pairs;
    bool matches;
  };
  std::vector<Case> cases = {
      {MakeString("Tree"), first, true},
      {MakeString("Tree"), pairsOf({"left", "right"}), true},
      {MakeString("Tree"), pairsOf({"right", "left"}), false},
      {MakeString("Tree"), pairsOf({"left", "rigth"}), false},
      {MakeString("Tre"), pairsOf({"left", "right"}), false},
      {I(1), pairsOf({"left", "right"}), false},
      {MakeString("Tree"), {I(1), I(2), MakeString("right"), I(3)}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(l->Matches(cases[i].type, cases[i].pairs.data()), cases[i].matches) << i;
  }
}

TEST(StructLayoutTest, AddedFieldsWidenTheLayoutAndKeepTheValues) {
  Ref<Struct> a = Struct::Make("Rec", {{"a", I(1)}, {"b", I(2)}});
  Ref<Struct> b = Struct::Make("Rec", {{"a", I(1)}, {"b", I(2)}});
  // Past the values stored with the struct, and past the first separate block.
  for (int i = 0; i < 9; ++i) a->SetField("f" + std::to_string(i), I(10 + i));
  a->SetField("b", I(20));
  EXPECT_EQ(Value(a).Inspect(),
            "Rec{a: 1, b: 20, f0: 10, f1: 11, f2: 12, f3: 13, f4: 14, f5: 15, f6: 16, f7: 17, "
            "f8: 18}");
  EXPECT_EQ(a->FieldCount(), 11u);
  EXPECT_EQ(a->Layout().FieldCount(), 11u);
  EXPECT_EQ(a->Field("f8")->asInteger(), 18);
  EXPECT_NE(a->LayoutId(), b->LayoutId());
  // The other struct of the first shape is untouched, and one widened the same way shares
  // the wider layout.
  EXPECT_EQ(Value(b).Inspect(), "Rec{a: 1, b: 2}");
  b->SetField("f0", I(0));
  std::vector<std::string_view> names = {"a", "b", "f0"};
  EXPECT_EQ(&b->Layout(), StructLayout::Of("Rec", names).get());
}

// Run in a child process: filling the numbered table would change what later tests of this
// process see.
TEST(StructLayoutTest, LayoutsPastTheLimitWork) {
  EXPECT_EXIT(
      {
        std::vector<Ref<Struct>> kept;
        Ref<Struct> last;
        for (uint32_t i = 0; i <= StructLayout::kMaxLayouts; ++i) {
          last = Struct::Make("Many" + std::to_string(i), {{"v", I(i)}});
          if (last->LayoutId() == 0) break;
        }
        bool ok = last->LayoutId() == 0 && StructLayout::Numbered(0) == nullptr;
        // Unnumbered layouts are made per use and freed with their structs.
        Ref<Struct> s = Struct::Make("Late", {{"x", I(1)}});
        Ref<Struct> t = Struct::Make("Late", {{"x", I(2)}});
        ok = ok && s->LayoutId() == 0 && &s->Layout() != &t->Layout();
        const StructLayout* before = &s->Layout();
        s->SetField("y", I(3));
        s->SetField("z", Value(s));
        ok = ok && &s->Layout() != before && s->Layout().FieldCount() == 3 &&
             Value(s).Inspect() == "Late{x: 1, y: 3, z: Late{...}}" && s->Field("y")->asInteger() == 3;
        s->SetField("z", Value());
        std::fprintf(stderr, "%s\n", ok ? "ok" : "wrong");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "ok");
}

}  // namespace
}  // namespace morvith::value
