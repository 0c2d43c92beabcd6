/*
 * Follows module contexts through the manager: made or taken from the cache, linked by imports,
 * initialised in dependency order, searched for symbols, and finally unloaded, evicted or cleaned
 * up. The fixture supplies a clock moved by hand and collects what the manager prints, so cache
 * ages and the order of init functions can be checked exactly. Most checks depend on the calls
 * before them, because active contexts, cache entries and access counts build up within a test.
 */
#include <gtest/gtest.h>

#include "context_support.h"
#include "imports/context/module_context_manager.h"

namespace morvith::imports::context {
namespace {

using namespace testing;
using std::chrono::seconds;

class ManagerTest : public ::testing::Test {
 protected:
  // Also used for the extra managers some tests build, which then share the same clock and printed
  // text.
  ManagerSettings settings() {
    ManagerSettings s;
    s.clock = clock.clock();
    s.output = [this](std::string_view text) { printed += text; };
    return s;
  }
  ManualClock clock;
  FakeVM vm;
  std::string printed;
  // Has to stay the last member: its initialiser uses the VM and the clock, and members are
  // destroyed in reverse order, so everything the manager refers to outlives it.
  ModuleContextManager manager{&vm, settings()};
};

TEST_F(ManagerTest, ContextsAreMadeOnceAndReusedFromTheCache) {
  ContextRef util = manager.GetOrCreateContext("lib/util", "util");
  // The path alone is the key. The package name given for a known path is ignored, as the next
  // check shows.
  EXPECT_EQ(manager.GetOrCreateContext("lib/util", "other"), util);
  EXPECT_EQ(util->GetPackageName(), "util");

  util->GetSymbolTable()->SetLocal("Kept", Int(1));
  util->AddImport("m", manager.GetOrCreateContext("app/main", "main"));
  manager.UnloadModule("lib/util");
  // An unloaded module is no longer active, though its context still sits in the cache.
  EXPECT_FALSE(manager.GetContext("lib/util"));
  ContextRef again = manager.GetOrCreateContext("lib/util", "util");
  // The same object returns with its symbols, but its imports were dropped on unloading.
  EXPECT_EQ(again, util);
  EXPECT_TRUE(again->GetSymbolTable()->HasLocalSymbol("Kept"));
  EXPECT_TRUE(again->ListImports().empty());

  // A main package is never taken up again.
  ContextRef app = *manager.GetContext("app/main");
  manager.UnloadModule("app/main");
  EXPECT_NE(manager.GetOrCreateContext("app/main", "main"), app);

  StatMap stats = manager.GetCacheStats();
  // app/main was made twice but holds one entry. It is not counted as reusable because its package
  // is main.
  EXPECT_EQ(stats.at("currentSize").asInt(), 2);
  EXPECT_EQ(stats.at("reusableContexts").asInt(), 1);
  EXPECT_EQ(stats.at("activeContexts").asInt(), 2);
  EXPECT_EQ(stats.at("totalAccess").asInt(), 4);  // util: made, found, taken up; app: made
  EXPECT_EQ(stats.at("timeout").asText(), "30m0s");
}

TEST_F(ManagerTest, InferredPackagesAndValidation) {
  // The package name is the last part of the path, and the name main makes the module executable.
  EXPECT_EQ(manager.GetOrCreateContextWithInferredPackage("lib/util")->GetPackageName(), "util");
  EXPECT_TRUE(manager.GetOrCreateContextWithInferredPackage("app/main")->IsExecutable());
  EXPECT_TRUE(manager.GetOrCreateContextWithInferredPackage("main")->IsExecutable());
  EXPECT_TRUE(manager.Validate());
  // Nothing follows the last slash, so the package name is empty. The context is still made, and
  // only Validate() objects.
  manager.GetOrCreateContextWithInferredPackage("lib/");
  EXPECT_EQ(manager.Validate().error(),
            "invalid context for module lib/: package name cannot be empty");
  // Without this, Validate() would keep reporting lib/ and never reach the check of the main
  // module below.
  manager.UnloadModule("lib/");

  EXPECT_EQ(manager.SetMainModule("lib/util").error(),
            "module lib/util is not executable (package util)");
  // A path without a context is accepted here, so the main module may be named before it is
  // loaded; Validate() reports it if the context is still absent.
  EXPECT_TRUE(manager.SetMainModule("nowhere"));
  EXPECT_EQ(manager.Validate().error(), "main module nowhere does not have a context");
  EXPECT_EQ(ModuleContextManager(nullptr).Validate().error(),
            "virtual machine reference cannot be nil");
}

TEST_F(ManagerTest, PreloadCleanupAndEviction) {
  manager.PreloadModule("lib/pre", "pre");
  // Preloading fills only the cache. The first real request takes the entry up and is the first
  // access counted.
  EXPECT_FALSE(manager.GetContext("lib/pre"));
  ContextRef pre = manager.GetOrCreateContext("lib/pre", "pre");
  EXPECT_EQ(manager.GetCacheStats().at("totalAccess").asInt(), 1);

  manager.SetCacheConfig(false, 100, seconds(60));
  manager.PreloadModule("lib/gone", "gone");
  // Switching the cache off also emptied it: lib/pre was cached before, yet the size is 0.
  EXPECT_EQ(manager.GetCacheStats().at("currentSize").asInt(), 0);

  // With a zero clean-up interval every new context cleans up.
  ManagerSettings s = settings();
  s.gcInterval = Duration(0);
  s.maxCacheSize = 2;
  s.cacheTimeout = seconds(10);
  ModuleContextManager small(&vm, s);
  ContextRef a = small.GetOrCreateContext("a", "a");
  ContextRef b = small.GetOrCreateContext("b", "b");
  small.UnloadModule("a");
  // Makes a the older of the two unloaded contexts, so that it is clear which one is evicted
  // first.
  clock.advance(seconds(1));
  small.UnloadModule("b");
  small.GetOrCreateContext("c", "c");  // three entries: a, the oldest inactive one, goes
  EXPECT_EQ(small.GetCacheStats().at("currentSize").asInt(), 2);
  // b was kept and comes back as the same object, while a has to be made anew.
  EXPECT_EQ(small.GetOrCreateContext("b", "b"), b);
  EXPECT_NE(small.GetOrCreateContext("a", "a"), a);
  // Entries of active contexts are never evicted, so the cache may stay above its limit.
  EXPECT_EQ(small.GetCacheStats().at("currentSize").asInt(), 3);
  small.UnloadModule("c");
  // One second more than the timeout of ten. a and b have not been touched for as long either, but
  // they are active and stay.
  clock.advance(seconds(11));
  small.GetOrCreateContext("d", "d");  // c expired
  EXPECT_EQ(small.GetCacheStats().at("currentSize").asInt(), 3);
  EXPECT_EQ(small.ListContexts(), (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(ManagerTest, InitOrderFollowsDependencies) {
  // With no contexts, building the order succeeds and gives an empty list.
  EXPECT_TRUE(manager.BuildInitOrder());
  EXPECT_TRUE(manager.GetInitOrder().empty());
  ContextRef app = manager.GetOrCreateContext("app", "main");
  ContextRef db = manager.GetOrCreateContext("db", "db");
  ContextRef log = manager.GetOrCreateContext("log", "log");
  ContextRef plain = manager.GetOrCreateContext("plain", "plain");
  app->AddImport("db", db);
  app->AddImport("plain", plain);
  db->AddImport("log", log);
  // The functions are added importer first, so the expected order log, db, app can come only from
  // the imports: app needs db, and db needs log.
  for (const ContextRef& c : {app, db, log}) c->AddInitFunction(Init());
  ASSERT_TRUE(manager.ExecuteInitFunctions());
  EXPECT_EQ(manager.GetInitOrder(), (std::vector<std::string>{"log", "db", "app"}));
  EXPECT_EQ(printed,
            "Executing init function 0 in module log\nExecuting init function 0 in module db\n"
            "Executing init function 0 in module app\n");
  EXPECT_EQ(db->GetLifecycle(), ModuleLifecycle::kInitialized);
  // plain has no init function, so it is left out of the order and its lifecycle does not move,
  // although app imports it.
  EXPECT_EQ(plain->GetLifecycle(), ModuleLifecycle::kLoaded);
  printed.clear();
  // A second run prints nothing, because initialised modules are not run again.
  ASSERT_TRUE(manager.ExecuteInitFunctions());
  EXPECT_EQ(printed, "");

  // The question is whether the first module may import the second. app already reaches log
  // through db, so log importing app would close a ring, while app importing log only adds a
  // shorter way in the same direction.
  EXPECT_TRUE(manager.WouldCreateCycle("log", "app"));
  EXPECT_TRUE(manager.WouldCreateCycle("x", "x"));
  EXPECT_FALSE(manager.WouldCreateCycle("app", "log"));
}

TEST_F(ManagerTest, InitFailures) {
  ContextRef a = manager.GetOrCreateContext("a", "a");
  ContextRef b = manager.GetOrCreateContext("b", "b");
  a->AddInitFunction(Init(2));
  // Run twice on purpose: a failure does not mark the module as done, so the second run gives the
  // same error and the lifecycle stays at Loaded.
  ASSERT_FALSE(manager.ExecuteInitFunctions().has_value());
  EXPECT_EQ(manager.ExecuteInitFunctions().error(),
            "failed to execute init functions for module a: failed to execute init function 0 in "
            "module a: init function should have no parameters, found 2");
  EXPECT_EQ(a->GetLifecycle(), ModuleLifecycle::kLoaded);

  // Takes away the faulty function, so the next failure comes from the import cycle alone.
  a->ClearInitFunctions();
  a->AddInitFunction(Init());
  b->AddInitFunction(Init());
  a->AddImport("b", b);
  b->AddImport("a", a);
  EXPECT_EQ(manager.ExecuteInitFunctions().error(),
            "failed to build init order: failed to build init order: circular dependency detected "
            "in init functions");
  EXPECT_EQ(manager.DetectInitCycles().error(),
            "circular dependency detected in init functions involving module a");

  // A manager without a VM can still make contexts; it fails only when an init function has to
  // run.
  ModuleContextManager noVM(nullptr, settings());
  noVM.GetOrCreateContext("x", "x")->AddInitFunction(Init());
  EXPECT_EQ(noVM.ExecuteInitFunctions().error(),
            "failed to execute init functions for module x: failed to execute init function 0 in "
            "module x: no VM available for init function execution");
}

TEST_F(ManagerTest, ResolutionThroughTheManager) {
  ContextRef a = manager.GetOrCreateContext("a", "a");
  ContextRef b = manager.GetOrCreateContext("b", "b");
  a->AddImport("b", b);
  b->GetSymbolTable()->SetLocal("Api", Int(1));
  a->GetSymbolTable()->SetLocal("x", Int(2));
  // The same name now exists as a local symbol with value 2 and an imported one with value 3. The
  // local one wins, and the clash is still reported.
  a->GetSymbolTable()->SetImported("x", Int(3), "b");
  manager.SetGlobalSymbol("len", Int(4));
  EXPECT_EQ(manager.ResolveSymbol("a", "len").Source, SymbolSource::kGlobal);
  // Even a global name is not found when the asking module has no context.
  EXPECT_FALSE(manager.ResolveSymbol("missing", "len").Found);
  EXPECT_TRUE(manager.ResolveQualifiedSymbol("a", "b", "Api").Found);
  auto [r, conflict] = manager.ResolveSymbolWithConflictInfo("a", "x");
  EXPECT_EQ(r.Symbol.asInteger(), 2);
  EXPECT_TRUE(conflict);
  EXPECT_EQ(manager.DetectAllConflicts().size(), 1u);
  EXPECT_EQ(manager.ValidateSymbolImport("zz", "x", "b").error(),
            "target module zz does not exist");
  manager.PushLoading("a");
  manager.PushLoading("b");
  EXPECT_TRUE(manager.IsLoading("a"));
  EXPECT_EQ(manager.String(),
            "ModuleContextManager{contexts=2, globalSymbols=1, initOrder=[], mainModule=, "
            "loading=[a b]}");
  // The loading list is a stack: the last module pushed comes off first, and an empty stack gives
  // an empty string.
  EXPECT_EQ(manager.PopLoading(), "b");
  EXPECT_EQ(manager.PopLoading(), "a");
  EXPECT_EQ(manager.PopLoading(), "");
}

TEST_F(ManagerTest, SharesCommonImportsAndDropsExecutedContexts) {
  auto make = [&](const std::string& path, const std::string& package,
                  std::vector<std::string> imports) {
    ContextRef c = manager.GetOrCreateContext(path, package);
    for (const auto& name : imports) c->GetSymbolTable()->SetImported(name, Int(1), "lib/x");
    return c;
  };
  ContextRef p = make("p", "p", {"A", "B"});
  ContextRef q = make("q", "q", {"B", "A"});
  ContextRef r = make("r", "r", {"A", "B", "C"});
  ContextRef m = make("m", "main", {"A", "B"});
  ContextRef none = make("n", "n", {});
  // Contexts importing the same set of symbols get one shared table. p and q qualify despite their
  // different order, r has one symbol more, m is a main package, and n imports nothing.
  manager.OptimizeMemoryUsage();
  auto shared = p->GetSharedSymbolTable();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(q->GetSharedSymbolTable(), shared);
  EXPECT_EQ(shared->refCount, 2);
  EXPECT_EQ(shared->symbols.size(), 2u);
  EXPECT_EQ(r->GetSharedSymbolTable(), nullptr);
  EXPECT_EQ(m->GetSharedSymbolTable(), nullptr);
  EXPECT_EQ(none->GetSharedSymbolTable(), nullptr);
  EXPECT_TRUE(p->IsCompact());
  manager.OptimizeMemoryUsage();
  // The second run gives p and q a new table and releases both uses of the old one. The test's own
  // pointer keeps the old table readable but is not part of refCount.
  EXPECT_EQ(shared->refCount, 0);
  EXPECT_EQ(p->GetSharedSymbolTable()->refCount, 2);

  StatMap usage = manager.GetTotalMemoryUsage();
  EXPECT_EQ(usage.at("contextsCount").asInt(), 5);
  // Five contexts at 200 each.
  EXPECT_EQ(usage.at("totalContextOverhead").asInt(), 1000);
  EXPECT_EQ(usage.at("sharedTableContexts").asInt(), 2);
  // The list is sorted by path, so m comes first although p was made first.
  EXPECT_EQ(usage.at("contexts").asList()[0].at("modulePath").asText(), "m");

  // Executed contexts that nothing imports go; the main module, earlier lifecycles and
  // imported contexts stay.
  p->AddImport("q", q);
  for (const ContextRef& c : {p, q, m}) c->SetLifecycle(ModuleLifecycle::kExecuted);
  ASSERT_TRUE(manager.SetMainModule("m"));
  manager.CleanupUnusedContexts();
  // p goes in this pass. q was still imported by p when the pass looked, so it stays until the
  // next one.
  EXPECT_EQ(manager.ListContexts(), (std::vector<std::string>{"m", "n", "q", "r"}));
  manager.CleanupUnusedContexts();
  EXPECT_EQ(manager.ListContexts(), (std::vector<std::string>{"m", "n", "r"}));

  ModuleContextManager empty(&vm, settings());
  StatMap e = empty.GetTotalMemoryUsage();
  EXPECT_EQ(e.at("managerOverhead").asInt(), 500);
  EXPECT_EQ(e.at("totalImports").asInt(), 0);
  // With no contexts the list is present but empty, so readers need no check for a missing key.
  EXPECT_TRUE(e.at("contexts").asList().empty());
}

}  // namespace
}  // namespace morvith::imports::context
