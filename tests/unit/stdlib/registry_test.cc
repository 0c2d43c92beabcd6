/*
 * Checks the table of standard modules: the order of its names, exact lookup, the agreement of
 * names inside the records, and a first lookup made by several threads together. FindModule
 * answers a pointer to a shared record or null for an unknown name, so identity is tested by
 * comparing pointers.
 */
#include "stdlib/registry.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvith::stdlib {
namespace {

TEST(RegistryTest, NamesInFixedOrder) {
  EXPECT_EQ(ModuleNames(),
            (std::vector<std::string_view>{
                "errors",      "fmt",    "exec",    "http",  "math", "strings", "unicode",
                "datetime",    "os",     "file",    "log",   "json", "box",     "regex",
                "assert",      "arrays", "input",   "flags", "path", "cast",    "config",
                "collections", "db",     "reflect", "sync",  "uuid", "encoding"}));
}

TEST(RegistryTest, LookupIsExact) {
  for (std::string_view name : {"errors", "fmt", "strings", "box", "collections"}) {
    const value::Module* m = FindModule(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->Name(), name);
  }
  // Lookup neither folds case, trims blanks nor resolves a path.
  for (std::string_view name : {"Errors", "FMT", "fmt ", "./fmt", "", "nosuch"})
    EXPECT_EQ(FindModule(name), nullptr) << name;
  // Built once: every lookup answers the same record.
  EXPECT_EQ(FindModule("fmt"), FindModule("fmt"));
}

TEST(RegistryTest, RecordsAreConsistent) {
  for (std::string_view name : ModuleNames()) {
    const value::Module* m = FindModule(name);
    if (!m) continue;  // not built yet: the engines answer "module not found"
    EXPECT_EQ(m->Name(), name);
    for (const auto& [key, fn] : m->Functions().entries()) {
      // Records of encoding have functions without a name of their own; elsewhere the name must
      // equal the key.
      if (name == "encoding") {
        EXPECT_TRUE(fn->Name().empty()) << key;
      } else {
        EXPECT_EQ(fn->Name(), key) << name;
        EXPECT_FALSE(fn->Doc().starts_with("Variable ")) << name << "." << key;
      }
    }
  }
}

TEST(RegistryTest, ConcurrentFirstLookupsAgree) {
  // Must come before the first thread is started.
  value::BeginConcurrentUse();  // threads below share values
  // The first lookups may race; all of them must see one fully built table.
  std::vector<const value::Module*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of seen, which is never resized, so the slots need no
  // lock.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = FindModule("strings"); });
  for (auto& t : threads) t.join();
  for (const value::Module* m : seen) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(m->Functions().size(), 27u);
  }
}

}  // namespace
}  // namespace morvith::stdlib
