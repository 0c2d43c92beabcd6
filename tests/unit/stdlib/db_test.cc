/*
 * Tests a scripting module for databases on two levels: calls through its function table, whose
 * results are compared as rendered text, and direct calls to the C++ beneath it, namely the data
 * source parser, the time converters and the connection pool. The module tests pass the handle
 * that one call returns into later calls. The pool test uses threads, and its acquire, release and
 * close steps depend on their order.
 */
#include "stdlib/modules/db/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "module_test_support.h"
#include "stdlib/modules/db/handles.h"
#include "stdlib/modules/db/pool.h"
#include "value/external_resource.h"

namespace morvith::stdlib::modules::db {
namespace {

using namespace test_support;

// Binds the shared helper to this module, which gives it the shape ExpectRows takes as its caller.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// For calls that return a (value, error) pair. The error is not looked at, so a failed call passes
// its None on to the next step.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

TEST(DbModuleTest, TableHasEveryEntryWithSignatureHelp) {
  const value::Module& m = ModuleOf<Module>();
  EXPECT_EQ(m.Name(), "db");
  // The count is exact: adding or removing a function means changing it here.
  EXPECT_EQ(m.Functions().size(), 29u);
  for (const auto& [name, fn] : m.Functions().entries()) {
    EXPECT_EQ(fn->Name(), name);
    // The opening parenthesis in the searched text keeps the help of a longer name with the same
    // beginning from matching.
    EXPECT_NE(fn->Doc().find("\n\nSignature: " + name + "("), std::string::npos) << name;
  }
}

TEST(DbModuleTest, ForeignHostUnderAHandleTypeIsRefused) {
  // Only records the module made count as handles, whatever the resource type says.
  Value fake(value::MakeRef<value::ExternalResource>("DBConnection", std::make_shared<int>(1)));
  Value fakeTx(value::MakeRef<value::ExternalResource>("DBTransaction", std::make_shared<int>(1)));
  Value fakeResult(value::MakeRef<value::ExternalResource>("DBResult", std::make_shared<int>(1)));
  // Each fake holds a shared int under a genuine type name. The texts are exact: Close and
  // RowsAffected put the function's name in front, Query and Commit do not.
  std::vector<Row> rows = {
      {"Query", {fake, S("SELECT 1")}, "(None, ERROR: invalid connection object)"},
      {"Close", {fake}, "(None, ERROR: db.Close: invalid connection object)"},
      {"Commit", {fakeTx}, "(None, ERROR: invalid transaction object)"},
      {"RowsAffected", {fakeResult}, "(None, ERROR: db.RowsAffected: invalid result object)"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(DbModuleTest, FailedCloseAndPingAreRuntimeErrors) {
  Value conn = First(Call("Open", {S("sqlite3"), S(":memory:")}));
  // A successful Close gives a bare None, not a pair, so First does not fit its result.
  EXPECT_EQ(Show(Call("Close", {conn})), "None");
  // After Close the handle stays a connection; the pool refuses the work.
  EXPECT_EQ(Typed(Call("Ping", {conn})), "ERROR ERROR: db.Ping: sql: database is closed");
  // Exec reports the same failure inside a pair, while Ping above returns the error value by
  // itself.
  EXPECT_EQ(Show(Call("Exec", {conn, S("SELECT 1")})),
            "(None, ERROR: db.Exec: sql: database is closed)");
}

TEST(DbModuleTest, DataSourceOptions) {
  struct Case {
    std::string_view dsn;
    std::string filename;
    int busy;
    std::string begin;
    bool private_;
  };
  // 5000 and BEGIN are what a name without options gets. A plain name loses its query part, but a
  // "file:" name keeps all of it, even the _timeout=9 that is also read as the busy time.
  std::vector<Case> cases = {
      {"app.db", "app.db", 5000, "BEGIN", false},
      {"app.db?_busy_timeout=250&_txlock=immediate", "app.db", 250, "BEGIN IMMEDIATE", false},
      {":memory:", ":memory:", 5000, "BEGIN", true},
      {"", "", 5000, "BEGIN", true},
      {"file:x.db?mode=ro&_timeout=9", "file:x.db?mode=ro&_timeout=9", 9, "BEGIN", false},
      {"file::memory:?cache=shared", "file::memory:?cache=shared", 5000, "BEGIN", true},
      {"file:mem1?mode=memory", "file:mem1?mode=memory", 5000, "BEGIN", true},
  };
  for (const Case& c : cases) {
    auto ds = ParseDataSource(c.dsn);
    // An assertion, because the lines below dereference the result.
    ASSERT_TRUE(ds.has_value()) << c.dsn;
    EXPECT_EQ(ds->filename, c.filename) << c.dsn;
    EXPECT_EQ(ds->busyTimeoutMs, c.busy) << c.dsn;
    EXPECT_EQ(ds->beginText, c.begin) << c.dsn;
    EXPECT_EQ(ds->private_, c.private_) << c.dsn;
  }
  // An option value that cannot be read fails the parse instead of falling back to the default.
  EXPECT_EQ(ParseDataSource("a.db?_busy_timeout=soon").error(),
            "invalid _busy_timeout value: \"soon\"");
  EXPECT_EQ(ParseDataSource("a.db?_txlock=maybe").error(), "invalid _txlock value: \"maybe\"");
  EXPECT_EQ(Show(Call("Open", {S("sqlite3"), S("a.db?_fk=perhaps")})),
            "(None, ERROR: db.Open: failed to open database: invalid _fk value: \"perhaps\")");
}

TEST(DbModuleTest, TimesOfDateColumns) {
  // Text without a zone counts as UTC, a fraction loses its trailing zeros (.250 becomes .25), and
  // a numeric offset is printed twice, the second time in the place of the zone name.
  std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"2024-03-01 12:30:00", "2024-03-01 12:30:00 +0000 UTC"},
      {"2024-03-01T12:30:00.250Z", "2024-03-01 12:30:00.25 +0000 UTC"},
      {"2024-03-01 12:30:00.123456789-07:30", "2024-03-01 12:30:00.123456789 -0730 -0730"},
      {"2024-03-01 12:30:00+00:00", "2024-03-01 12:30:00 +0000 UTC"},
      {"2024-03-01 7:05", "2024-03-01 07:05:00 +0000 UTC"},
      {"2024-02-29", "2024-02-29 00:00:00 +0000 UTC"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(TimeTextFromColumn(text), want) << text;
  for (std::string_view bad : {"2023-02-29", "2024-13-01", "24-03-01", "2024-03-01 25:00",
                               "2024-03-01 12:30+02:00", "yesterday", "2024-03-01x"})
    EXPECT_EQ(TimeTextFromColumn(bad), std::nullopt) << bad;
  EXPECT_EQ(TimeTextFromUnix(0), "1970-01-01 00:00:00 +0000 UTC");
  // The number is taken as milliseconds: 1700000000 seconds give 22:13:20 and the remaining 123
  // give the fraction.
  EXPECT_EQ(TimeTextFromUnix(1700000000123), "2023-11-14 22:13:20.123 +0000 UTC");
}

TEST(DbPoolTest, ThreadWaitsAtTheOpenLimit) {
  auto pool = Pool::Open("sqlite3", std::string(::testing::TempDir()) + "pool_wait.db");
  ASSERT_TRUE(pool.has_value());
  (*pool)->SetMaxOpenConns(1);
  auto held = (*pool)->Acquire();
  ASSERT_TRUE(held.has_value());
  value::BeginConcurrentUse();
  // Atomic because the main thread reads it while the waiter may still be running. The plain error
  // string further down is read only after its join.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto second = (*pool)->Acquire();
    got = second.has_value();
  });
  // A slow thread cannot make the next check fail, since the flag simply stays false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  // Must come before the join: the waiter cannot finish until the one permitted connection is
  // free.
  held->Release();
  waiter.join();
  EXPECT_TRUE(got.load());
  // Closing the pool wakes a waiter with the pool's error.
  auto again = (*pool)->Acquire();
  std::string error;
  std::thread blocked([&] { error = (*pool)->Acquire().error(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (void)(*pool)->Close();
  blocked.join();
  EXPECT_EQ(error, "sql: database is closed");
  again->Release();
}

}  // namespace
}  // namespace morvith::stdlib::modules::db
