/*
 * Checks a single module context: which functions it accepts, which symbols it exports, and what
 * cleaning up and compacting leave behind. Tests that need rules across modules, such as one main
 * function for all of them, create contexts through a manager; the others build a context directly
 * with a null manager, which is enough until Validate() is called.
 */
#include "imports/context/module_context.h"

#include <gtest/gtest.h>

#include "context_support.h"

namespace morvith::imports::context {
namespace {

using namespace testing;

TEST(ModuleContextTest, RegistersFunctionsByKind) {
  FakeVM vm;
  ModuleContextManager manager(&vm);
  ContextRef app = manager.GetOrCreateContext("app", "main");
  EXPECT_TRUE(app->RegisterFunction(Regular()));
  // An ordinary function is accepted without entering the init list.
  EXPECT_EQ(app->GetInitFunctionCount(), 0u);
  FunctionRef i1 = Init(), i2 = Init();
  EXPECT_TRUE(app->RegisterFunction(i1));
  EXPECT_TRUE(app->RegisterFunction(i2));
  EXPECT_EQ(app->GetInitFunctions(), (std::vector<FunctionRef>{i1, i2}));
  FunctionRef m1 = Main(), m2 = Main();
  EXPECT_TRUE(app->RegisterFunction(m1));
  // A second main function in the same module replaces the first; only one in another module is
  // refused.
  EXPECT_TRUE(app->RegisterFunction(m2));
  EXPECT_EQ(app->GetMainFunction(), m2);

  ContextRef other = manager.GetOrCreateContext("tool", "main");
  auto second = other->RegisterFunction(Main());
  ASSERT_FALSE(second);
  EXPECT_EQ(
      second.error(),
      "main function validation failed: multiple main functions found in modules: [app tool]");
  // The refused function was not stored, and the main function of app is untouched.
  EXPECT_FALSE(other->HasMainFunction());
  EXPECT_EQ(app->GetMainFunction(), m2);

  ContextRef lib = manager.GetOrCreateContext("lib/util", "util");
  // app already has a main function, yet the error is about the package, so that check comes
  // first.
  EXPECT_EQ(lib->RegisterFunction(Main()).error(),
            "failed to register main function: cannot set main function on non-executable "
            "module lib/util (package util)");
  EXPECT_EQ(app->String(),
            "ModuleContext{path=app, package=main, lifecycle=Loaded, executable=true, imports=0, "
            "inits=2, hasMain=true}");
}

TEST(ModuleContextTest, ExportsCapitalisedLocalsOnly) {
  ModuleContext ctx("lib/a", "a", nullptr);
  // Only a capital as the very first character exports a name; an underscore, a digit or an empty
  // name does not.
  for (const char* name : {"Print", "print", "_Print", "9x", ""}) {
    ctx.GetSymbolTable()->SetLocal(name, Int(1));
  }
  // Capitalised but imported, so it is not passed on as an export.
  ctx.GetSymbolTable()->SetImported("Value", Int(2), "lib/b");
  SymbolMap exported = ctx.GetExportedSymbols();
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_TRUE(exported.contains("Print"));
}

TEST(ModuleContextTest, CleanupKeepsSymbolsAndLifecycleAndSharesTablesByCount) {
  FakeVM vm;
  ModuleContextManager manager(&vm);
  ContextRef a = manager.GetOrCreateContext("a", "main");
  ContextRef b = manager.GetOrCreateContext("b", "b");
  a->AddImport("b", b);
  EXPECT_EQ(manager.GetDependencies("a"), std::vector<std::string>{"b"});
  a->AddInitFunction(Init());
  ASSERT_TRUE(a->SetMainFunction(Main()));
  a->SetLifecycle(ModuleLifecycle::kInitialized);
  a->GetSymbolTable()->SetLocal("kept", Int(1));
  auto shared = ModuleContextManager::CreateSharedSymbolTable({});
  shared->refCount = 2;
  a->SetSharedSymbolTable(shared);  // 3
  // Gives back one use of the table, 3 to 2. Others still use it, so the context keeps its
  // pointer.
  a->Cleanup();
  EXPECT_EQ(a->GetInitFunctionCount(), 0u);
  EXPECT_FALSE(a->HasMainFunction());
  EXPECT_TRUE(a->ListImports().empty());
  EXPECT_EQ(a->GetLifecycle(), ModuleLifecycle::kInitialized);
  EXPECT_TRUE(a->GetSymbolTable()->HasLocalSymbol("kept"));
  EXPECT_EQ(shared->refCount, 2);
  EXPECT_EQ(a->GetSharedSymbolTable(), shared);

  // Now this context is the last user: the count falls to 0 and the pointer is dropped.
  shared->refCount = 1;
  a->Cleanup();
  EXPECT_EQ(shared->refCount, 0);
  EXPECT_EQ(a->GetSharedSymbolTable(), nullptr);
}

TEST(ModuleContextTest, CompactsTheInitListAndValidates) {
  ModuleContext ctx("lib/a", "a", nullptr);
  // Both lists end up with one function. One of four places used is shrunk to 1, one of two is
  // left at 2.
  for (int capacity : {4, 2}) {
    ModuleContext c("lib/a", "a", nullptr);
    for (int i = 0; i < capacity; ++i) c.AddInitFunction(Init());
    c.ClearInitFunctions();  // keeps the capacity
    c.AddInitFunction(Init());
    // Relies on the list growing by doubling, which reaches 4 and 2 exactly.
    ASSERT_EQ(c.InitFunctionCapacity(), static_cast<size_t>(capacity));
    c.CompactMemory();
    EXPECT_EQ(c.InitFunctionCapacity(), capacity == 4 ? 1u : 2u);
    EXPECT_TRUE(c.IsCompact());
  }
  EXPECT_EQ(ctx.Validate().error(), "parent manager cannot be nil");
  StatMap usage = ctx.GetMemoryUsage();
  // Here the figure is the length of the path "lib/a", not its text.
  EXPECT_EQ(usage.at("modulePath").asInt(), 5);
  EXPECT_FALSE(usage.contains("sharedTableRefCount"));
  EXPECT_EQ(ModuleLifecycleName(static_cast<ModuleLifecycle>(5)), "Unknown");
}

}  // namespace
}  // namespace morvith::imports::context
