// Scopes: the names every scope binds, lookup and assignment through the chain, constants,
// and the call stack each scope copies.
#include <gtest/gtest.h>

#include <algorithm>

#include "interp/builtins.h"
#include "interp/environment.h"
#include "interp/symbols.h"

namespace morvith::interp {
namespace {

TEST(EnvironmentTest, FreshScopeBindsTheBuiltinsAndAssert) {
  Ref<Environment> root = Environment::NewRoot();
  // The snapshot has a fixed order, which the checks of the first and last names rely on: "assert"
  // comes after the 15 other bindings.
  auto names = root->SnapshotBindings();
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.front().first, "range");
  EXPECT_EQ(names.back().first, "assert");
  EXPECT_EQ(Inspect(names.back().second), "module<assert>");
  EXPECT_FALSE(root->IsEntryScript());
}

TEST(EnvironmentTest, RebindingABuiltinIsSeenOnlyInItsScope) {
  Ref<Environment> root = Environment::NewRoot();
  Symbol len = Intern("len");
  root->Set(len, Value::Integer(5));
  // The new scope gets its own builtins, so its lookup of len stops there and never reaches the 5
  // bound in root.
  Ref<Environment> inner = Environment::NewEnclosed(root.get());
  Value v;
  ASSERT_TRUE(inner->Get(len, v));
  EXPECT_EQ(Inspect(v), "builtin function");
  // Assigning to it in the inner scope binds there: the inner scope binds len itself.
  inner->Update(len, Value::Integer(7));
  root->Get(len, v);
  EXPECT_EQ(Inspect(v), "5");
}

TEST(EnvironmentTest, UpdateAndConstants) {
  Ref<Environment> root = Environment::NewRoot();
  Ref<Environment> inner = Environment::NewEnclosed(root.get());
  Symbol x = Intern("ux"), c = Intern("uc");
  // Update on an unbound name binds in the scope it was called on, not in the outermost one, so
  // root still lacks it.
  inner->Update(x, Value::Integer(1));  // no scope binds it: bound here
  Value v;
  EXPECT_FALSE(root->Get(x, v));
  root->SetConst(c, Value::Integer(1));
  EXPECT_TRUE(inner->IsConst(c));
  // A refused assignment comes back as an error value and leaves the old binding alone; a
  // successful one returns null.
  Value err = inner->UpdateConst(c, Value::Integer(2));
  ASSERT_TRUE(IsError(err));
  EXPECT_EQ(ErrorMessage(err), "cannot assign to const variable 'uc'");
  root->Get(c, v);
  EXPECT_EQ(Inspect(v), "1");
  // A shadowing variable can be assigned.
  inner->Set(c, Value::Integer(3));
  EXPECT_TRUE(inner->UpdateConst(c, Value::Integer(4)).isNull());
}

TEST(EnvironmentTest, ManyBindingsAndDeletion) {
  Ref<Environment> env = Environment::NewRoot();
  std::vector<Symbol> syms;
  for (int i = 0; i < 100; ++i) syms.push_back(Intern("many" + std::to_string(i)));
  for (int i = 0; i < 100; ++i) env->Set(syms[i], Value::Integer(i));
  // Removing one name must leave the other 99 reachable with their own values, and the builtins
  // are bound in the same scope.
  env->Delete(syms[3]);
  Value v;
  EXPECT_FALSE(env->Get(syms[3], v));
  for (int i = 0; i < 100; ++i) {
    if (i == 3) continue;
    ASSERT_TRUE(env->Get(syms[i], v)) << i;
    EXPECT_EQ(v.asInteger(), i);
  }
}

TEST(EnvironmentTest, CallStacks) {
  Ref<Environment> root = Environment::NewRoot();
  root->PopFrame();  // the bottom frame stays
  ASSERT_EQ(root->FrameCount(), 1u);
  // Naming the program file also changes the frame already at the bottom, which then prints as
  // main.mrv:1:1.
  root->SetProgramFilename("main.mrv");
  syntax::Position p{3, 4, syntax::InternFilename("lib.mrv")};
  root->PushFrame(FrameName{"f", {}}, &p);
  auto frames = root->GetStackTrace();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].String(), "  at <program> (main.mrv:1:1)");
  EXPECT_EQ(frames[1].String(), "  at f (lib.mrv:3:4)");
  // The two frames are copied here. Later pushes stay apart: root ends with g, while inner holds
  // the two copies and math.Sqrt, three in all.
  Ref<Environment> inner = Environment::NewEnclosed(root.get());
  root->PushFrame(FrameName{"g", {}}, &p);
  inner->PushFrame(FrameName{"math", "Sqrt"}, StartPosition());
  EXPECT_EQ(root->GetStackTrace().back().Function, "g");
  EXPECT_EQ(inner->GetStackTrace().back().String(), "  at math.Sqrt (line 1:1)");
  EXPECT_EQ(inner->FrameCount(), 3u);
  // Without a parent there is no stack to copy, so the scope starts with a <program> frame of its
  // own.
  Ref<Environment> orphan = Environment::NewEnclosed(nullptr);
  EXPECT_FALSE(orphan->IsEntryScript());
  EXPECT_EQ(orphan->TopFrame().Function, "<program>");
}

}  // namespace
}  // namespace morvith::interp
