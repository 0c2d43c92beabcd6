/*
 * Checks how a module's symbol table looks names up: locals come before imported symbols, and
 * those before a global map passed in by the caller. Successful answers are cached until a setter,
 * expiry or eviction removes them. The fixture builds a fresh ModuleContext on a hand-driven
 * clock, so a test can stop exactly on an expiry boundary. Cache behaviour is observed from
 * outside, through GetCacheStats or by changing the global map without telling the table.
 */
#include "imports/context/scoped_symbol_table.h"

#include <gtest/gtest.h>

#include "context_support.h"
#include "imports/context/module_context.h"

namespace morvith::imports::context {
namespace {

using namespace testing;
using std::chrono::seconds;

class TableTest : public ::testing::Test {
 protected:
  // Has to be declared before ctx: members are built in declaration order, and ctx's initializer
  // already calls clock.clock().
  ManualClock clock;
  ModuleContext ctx{"lib/a", "a", nullptr, clock.clock()};
  // Bound through ctx, so it must stay declared after it.
  ScopedSymbolTable& table = *ctx.GetSymbolTable();
};

TEST_F(TableTest, LocalThenImportedThenGlobal) {
  table.SetLocal("x", Int(1));
  table.SetImported("x", Int(2), "lib/b");
  table.SetImported("y", Int(3), "lib/b");
  SymbolMap global = {{"z", Int(4)}};
  // x is local 1 and imported 2 at once, and all three kinds of lookup have to pick the local 1.
  for (auto r :
       {table.Resolve("x"), table.ResolveWithGlobal("x", &global), table.ResolveConflict("x")}) {
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Source, SymbolSource::kLocal);
    EXPECT_EQ(r.Symbol.asInteger(), 1);
  }
  EXPECT_EQ(table.Resolve("y").Source, SymbolSource::kImported);
  auto z = table.ResolveWithGlobal("z", &global);
  EXPECT_TRUE(z.Found);
  EXPECT_EQ(z.Source, SymbolSource::kGlobal);
  // Plain Resolve takes no global map, so z stays unknown to it even after the global lookup above
  // has found it.
  EXPECT_FALSE(table.Resolve("z").Found);
  // A null map simply means there is no global scope. y is imported only, so the local-only lookup
  // misses it.
  EXPECT_FALSE(table.ResolveWithGlobal("w", nullptr).Found || table.ResolveLocalOnly("y").Found);
  EXPECT_TRUE(table.ResolveImportedOnly("y").Found);
  EXPECT_TRUE(table.HasConflict("x"));
  auto conflicts = table.DetectConflicts();
  // Only x is both local and imported; y has no local counterpart and is no conflict.
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].ImportSource, "lib/b");
  EXPECT_EQ(conflicts[0].ImportType, ImportSymbolType::kVariable);
}

TEST_F(TableTest, CachedResultsLiveUntilInvalidatedOrExpired) {
  SymbolMap global = {{"g", Int(1)}};
  EXPECT_EQ(table.ResolveWithGlobal("g", &global).Symbol.asInteger(), 1);
  global["g"] = Int(2);  // not seen: the result is cached
  EXPECT_EQ(table.ResolveWithGlobal("g", &global).Symbol.asInteger(), 1);
  clock.advance(seconds(300));  // an entry exactly as old as the timeout is still served
  EXPECT_EQ(table.ResolveWithGlobal("g", &global).Symbol.asInteger(), 1);
  // Age counts from when the answer was stored. If the hit at exactly 300 seconds had renewed the
  // entry, this extra nanosecond would not expire it and the old 1 would come back.
  clock.advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(table.ResolveWithGlobal("g", &global).Symbol.asInteger(), 2);

  table.SetLocal("g", Int(9));  // a setter drops the cached global answer
  auto r = table.ResolveWithGlobal("g", &global);
  EXPECT_EQ(r.Source, SymbolSource::kLocal);
  EXPECT_EQ(r.Symbol.asInteger(), 9);

  // Failures are never cached.
  EXPECT_FALSE(table.ResolveWithGlobal("late", &global).Found);
  // The map changes without any setter call, so nothing would drop a stored miss and the next
  // lookup would still fail.
  global["late"] = Int(5);
  EXPECT_TRUE(table.ResolveWithGlobal("late", &global).Found);

  table.Clear();
  EXPECT_FALSE(table.Resolve("g").Found);
}

TEST_F(TableTest, CacheLimitsExpiryAndSwitchingOff) {
  table.SetCacheConfig(true, seconds(10), 1);
  table.SetLocal("a", Int(1));
  table.SetLocal("b", Int(2));
  table.Resolve("a");
  clock.advance(seconds(1));
  table.Resolve("b");  // evicts a
  table.Resolve("b");
  StatMap stats = table.GetCacheStats();
  EXPECT_EQ(stats.at("resolutionCacheSize").asInt(), 1);
  // Three lookups have run, but the total is 2, which matches the two of b, the one entry still
  // held.
  EXPECT_EQ(stats.at("totalAccess").asInt(), 2);
  EXPECT_EQ(stats.at("timeout").asText(), "10s");

  clock.advance(seconds(10));  // b is 10 seconds old: kept
  // Cleaning uses the same boundary as lookup: an entry aged exactly 10 seconds stays, and at 11
  // seconds it goes.
  table.CleanExpiredCache();
  EXPECT_EQ(table.GetCacheStats().at("resolutionCacheSize").asInt(), 1);
  clock.advance(seconds(1));
  table.CleanExpiredCache();
  EXPECT_EQ(table.GetCacheStats().at("resolutionCacheSize").asInt(), 0);

  table.SetCacheConfig(false, seconds(300), 1000);
  table.Resolve("a");
  EXPECT_EQ(table.GetCacheStats().at("resolutionCacheSize").asInt(), 0);
  EXPECT_FALSE(table.GetCacheStats().at("enabled").asBool());
  EXPECT_EQ(ScopedSymbolTable(nullptr).GetCacheStats().at("timeout").asText(), "5m0s");
}

TEST_F(TableTest, QualifiedNamesReachOnlyExportedLocalsOfImports) {
  auto b = std::make_shared<ModuleContext>("lib/b", "b", nullptr);
  b->GetSymbolTable()->SetLocal("Value", Int(1));
  b->GetSymbolTable()->SetLocal("value", Int(2));
  // The capital letter alone is not enough: Other is itself an import of lib/b, so it is not
  // passed on to modules importing lib/b.
  b->GetSymbolTable()->SetImported("Other", Int(3), "lib/c");
  ctx.AddImport("b", b);
  auto r = table.ResolveQualified("b", "Value");
  EXPECT_TRUE(r.Found);
  EXPECT_EQ(r.Source, SymbolSource::kImported);
  EXPECT_FALSE(table.ResolveQualified("b", "value").Found);
  EXPECT_FALSE(table.ResolveQualified("b", "Other").Found);
  EXPECT_FALSE(table.ResolveQualified("c", "Value").Found);
  // Four qualified lookups have run, but only the successful b.Value is stored.
  EXPECT_EQ(table.GetCacheStats().at("qualifiedCacheSize").asInt(), 1);
  table.SetLocal("Value", Int(0));  // invalidates b.Value as well
  EXPECT_EQ(table.GetCacheStats().at("qualifiedCacheSize").asInt(), 0);
}

TEST_F(TableTest, ImportKindsInfoAndValidation) {
  auto builtin = value::Value(value::MakeRef<value::BuiltinFunction>(
      "f", "", [](std::span<const value::Value>) { return value::Value(); }));
  table.SetImported("f", builtin, "fmt");
  table.SetImported("n", Int(1), "lib/b");
  table.SetImported("none", value::Value(), "lib/b");
  EXPECT_EQ(table.GetSymbolType("f"), ImportSymbolType::kFunction);
  EXPECT_EQ(table.GetSymbolType("n"), ImportSymbolType::kVariable);
  EXPECT_TRUE(table.Resolve("none").Found);  // an absent value still counts as present

  SymbolInfo info = table.GetSymbolInfo("n");
  EXPECT_TRUE(info.Found);
  EXPECT_EQ(info.ImportSource, "lib/b");
  // A miss still carries kLocal and kVariable in its other fields, so callers must check Found
  // before reading them.
  SymbolInfo missing = table.GetSymbolInfo("missing");
  EXPECT_FALSE(missing.Found);
  EXPECT_EQ(missing.Source, SymbolSource::kLocal);
  EXPECT_EQ(missing.Type, ImportSymbolType::kVariable);
  EXPECT_EQ(table.GetSymbolType("missing"), std::nullopt);

  table.SetLocal("loc", Int(1));
  // Importing the same name again from the same module is allowed; only a different source or a
  // local of that name is refused.
  EXPECT_TRUE(table.ValidateImport("n", "lib/b"));
  EXPECT_EQ(table.ValidateImport("n", "lib/c").error(),
            "cannot import symbol 'n' from module 'lib/c': already imported from module 'lib/b'");
  EXPECT_EQ(table.ValidateImport("loc", "lib/c").error(),
            "cannot import symbol 'loc' from module 'lib/c': conflicts with local symbol");
  // 7 is not an enumerator, and the name function answers with a fallback text.
  EXPECT_EQ(SymbolSourceName(static_cast<SymbolSource>(7)), "Unknown");
  EXPECT_EQ(ImportSymbolTypeName(ImportSymbolType::kModule), "Module");
}

}  // namespace
}  // namespace morvith::imports::context
