// Versioned schema migrations recorded in the table schema_migrations. Applying or reverting one
// migration and changing its record happen in one transaction: a failure leaves neither.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "stdlib/modules/db/builtins.h"
#include "stdlib/modules/db/handles.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::db {
namespace {

using value::NullValue;

// Applies and reverts schema scripts, reports which version a database stands at, and moves it to
// a target version through a caller's list. The entry points check their arguments, resolve the
// connection, make sure the bookkeeping table exists and then compare its rows with the request.
// MigrateUp and MigrateDown hand script and record statement to inTransaction, which runs both on
// one leased connection. MigrateToVersion sorts its list and calls one of those two per selected
// migration, so its steps commit one by one. Between these functions a null Value means success,
// and anything else is a failure to pass on.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
    "\t\tversion INTEGER PRIMARY KEY,\n"
    "\t\tname TEXT NOT NULL,\n"
    "\t\tapplied_at INTEGER NOT NULL\n"
    "\t)";
// version is the primary key, so the count is 0 or 1.
constexpr std::string_view kAppliedTest =
    "SELECT COUNT(*) FROM schema_migrations WHERE version = ?";
constexpr std::string_view kRecord =
    "INSERT INTO schema_migrations (version, name, applied_at)\n\t\tVALUES (?, ?, ?)";
constexpr std::string_view kRemoveRecord = "DELETE FROM schema_migrations WHERE version = ?";
// MAX over an empty table is NULL; COALESCE turns that into 0, which therefore stands for "nothing
// applied yet".
constexpr std::string_view kCurrentVersion =
    "SELECT COALESCE(MAX(version), 0) FROM schema_migrations";
constexpr std::string_view kHistory =
    "SELECT version, name, applied_at\n\t\tFROM schema_migrations\n\t\tORDER BY version ASC";

// The failure result, or null when the table exists.
Value ensureTable(DBConnection* c) {
  // IF NOT EXISTS makes this repeatable, so the callers run it ahead of their queries and a fresh
  // database needs no setup call.
  if (auto r = ExecOn(c, nullptr, kCreateTable, Params()); !r)
    return DbFail("db: failed to create migrations table: " + r.error());
  return {};
}

// The error side carries a finished failure Value that callers return unchanged; false means the
// query ran and found no record.
std::expected<bool, Value> applied(DBConnection* c, int64_t version) {
  Params p;
  p.Integer(version);
  auto n = QueryInt(c, kAppliedTest, p);
  if (!n) return std::unexpected(DbFail("db: failed to check migration status: " + n.error()));
  return *n > 0;
}

// Runs the script's SQL and then the bookkeeping statement in a transaction of their own.
struct Step {
  // The views and the recordParams reference borrow from the caller, so a Step must not outlive
  // the call it is built for.
  std::string_view fn;
  std::string_view sql;
  std::string_view sqlFailure;
  std::string_view record;
  const Params& recordParams;
  std::string_view recordFailure;
};

// A SQLite transaction belongs to one connection, so BEGIN, script, record statement and COMMIT go
// through the same lease. Both ExecText calls use conn directly: a private source allows a single
// open connection, and a second Acquire here would wait for the lease this function itself holds.
Value inTransaction(DBConnection* c, const Step& s) {
  Pool& pool = *c->db;
  auto lease = pool.Acquire();
  if (!lease)
    return DbFail(fmt::format("{}: failed to begin transaction: {}", s.fn, lease.error()));
  Conn& conn = lease->conn();
  sqlite3* db = conn.handle();
  // beginText comes from the data source's _txlock option, for example "BEGIN IMMEDIATE".
  if (sqlite3_exec(db, pool.source().beginText.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return DbFail(fmt::format("{}: failed to begin transaction: {}", s.fn, conn.ErrorText()));
  auto rollback = [&](std::string_view what, const std::string& error) {
    // The result is ignored because SQLite may already have rolled back after some errors, and
    // ROLLBACK then merely fails. The error text was taken before this statement could replace it.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return DbFail(fmt::format("{}: {}: {}", s.fn, what, error));
  };
  if (auto r = ExecText(conn, s.sql, Params()); !r) return rollback(s.sqlFailure, r.error());
  if (auto r = ExecText(conn, s.record, s.recordParams); !r)
    return rollback(s.recordFailure, r.error());
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Copied first, since a ROLLBACK on the same connection would overwrite its error message.
    std::string error = conn.ErrorText();
    // The connection goes back to the pool: it must not stay inside the failed transaction.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return DbFail(fmt::format("{}: failed to commit: {}", s.fn, error));
  }
  return NullValue;
}

std::expected<int64_t, Value> currentVersion(DBConnection* c) {
  if (Value f = ensureTable(c); !f.isNull()) return std::unexpected(f);
  auto n = QueryInt(c, kCurrentVersion, Params());
  if (!n) return std::unexpected(DbFail("db.GetMigrationVersion: " + n.error()));
  return *n;
}

struct Migration {
  int64_t version = 0;
  Value name, up, down;
};

// Builds a Migration from a script map, skipping unknown and non-String keys. A value of the wrong
// type is skipped too, so it ends up reported as missing.
std::expected<Migration, Value> parseMigration(const value::Map& m) {
  Migration mig;
  for (const auto& [key, v] : value::SnapshotPairs(m)) {
    const auto* k = key.as<value::String>();
    if (!k) continue;
    if (k->view() == "version" && v.isInteger()) mig.version = v.asInteger();
    if (!v.isString()) continue;
    if (k->view() == "name") mig.name = v;
    if (k->view() == "up") mig.up = v;
    if (k->view() == "down") mig.down = v;
  }
  auto filled = [](const Value& s) { return s.isString() && s.as<value::String>()->size() > 0; };
  // Version 0 cannot be told from an absent one and is refused. Both scripts must be filled, even
  // when the run will use just one direction.
  if (mig.version == 0 || !filled(mig.name) || !filled(mig.up) || !filled(mig.down))
    return std::unexpected(
        DbFail("db: invalid migration map (missing version, name, up, or down)"));
  return mig;
}

}  // namespace

Value MigrateUp(Args args) {
  constexpr std::string_view fn = "db.MigrateUp";
  if (args.size() != 4)
    return DbFail(CountMessage(fn, "4 arguments", "connection, version, name, upSQL", args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  if (!args[1].isInteger()) return DbFail(KindMessage(fn, "version", "an integer", args[1]));
  if (!args[2].isString()) return DbFail(KindMessage(fn, "name", "a string", args[2]));
  if (!args[3].isString()) return DbFail(KindMessage(fn, "upSQL", "a string", args[3]));
  int64_t version = args[1].asInteger();
  if (Value f = ensureTable(c.record); !f.isNull()) return f;
  // Tested before the script runs, to give a clear message. Should another connection record the
  // same version after this test, the primary key makes the INSERT fail and the rollback undoes
  // the script.
  auto done = applied(c.record, version);
  if (!done) return done.error();
  if (*done)
    return DbFail(fmt::format("db.MigrateUp: migration version {} already applied", version));
  // The order must match the placeholders in kRecord: version, name, applied_at.
  Params record;
  record.Integer(version);
  record.TextView(args[2].as<value::String>()->view());
  record.Integer(static_cast<int64_t>(std::time(nullptr)));
  return inTransaction(
      c.record, {fn, args[3].as<value::String>()->view(), "failed to execute migration", kRecord,
                 record, "failed to record migration"});
}

Value MigrateDown(Args args) {
  constexpr std::string_view fn = "db.MigrateDown";
  if (args.size() != 3)
    return DbFail(CountMessage(fn, "3 arguments", "connection, version, downSQL", args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  if (!args[1].isInteger()) return DbFail(KindMessage(fn, "version", "an integer", args[1]));
  if (!args[2].isString()) return DbFail(KindMessage(fn, "downSQL", "a string", args[2]));
  int64_t version = args[1].asInteger();
  if (Value f = ensureTable(c.record); !f.isNull()) return f;
  // A version without a record is refused before its script runs, so a revert cannot be repeated
  // by mistake.
  auto done = applied(c.record, version);
  if (!done) return done.error();
  if (!*done)
    return DbFail(fmt::format("db.MigrateDown: migration version {} not applied", version));
  Params record;
  record.Integer(version);
  return inTransaction(c.record,
                       {fn, args[2].as<value::String>()->view(), "failed to execute rollback",
                        kRemoveRecord, record, "failed to remove migration record"});
}

Value GetMigrationVersion(Args args) {
  if (args.size() != 1)
    return DbFail(CountMessage("db.GetMigrationVersion", "1 argument", "connection", args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  auto v = currentVersion(c.record);
  if (!v) return v.error();
  return Ok(Value::Integer(*v));
}

Value GetMigrationHistory(Args args) {
  if (args.size() != 1)
    return DbFail(CountMessage("db.GetMigrationHistory", "1 argument", "connection", args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  // A database never migrated gets its table here and yields an empty array instead of a "no such
  // table" error.
  if (Value f = ensureTable(c.record); !f.isNull()) return f;
  auto rows = QueryRows(c.record, nullptr, kHistory, Params());
  if (!rows) return DbFail("db.GetMigrationHistory: " + rows.error());
  return Ok(value::MakeArray(std::move(*rows)));
}

// Compares the highest recorded version with the target and runs the listed migrations in between,
// upwards or downwards. If they are equal nothing runs. Each step has its own transaction: going
// from 2 to 5, a failure in 4 leaves 3 applied and 5 untouched.
Value MigrateToVersion(Args args) {
  constexpr std::string_view fn = "db.MigrateToVersion";
  if (args.size() != 3)
    return DbFail(
        CountMessage(fn, "3 arguments", "connection, targetVersion, migrations", args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  if (!args[1].isInteger()) return DbFail(KindMessage(fn, "targetVersion", "an integer", args[1]));
  const auto* list = args[2].as<value::Array>();
  if (!list) return DbFail(KindMessage(fn, "migrations", "an array", args[2]));
  int64_t target = args[1].asInteger();
  auto current = currentVersion(c.record);
  if (!current) return DbFail("db.MigrateToVersion: failed to get current version");

  // The whole list is parsed before the first script runs, so a malformed entry changes no schema.
  std::vector<Migration> migrations;
  for (const Value& element : value::SnapshotElements(*list)) {
    const auto* m = element.as<value::Map>();
    if (!m) return DbFail("db.MigrateToVersion: each migration must be a map");
    auto mig = parseMigration(*m);
    if (!mig) return mig.error();
    migrations.push_back(std::move(*mig));
  }
  // The caller's list may be in any order. Entries with equal versions keep their list order, and
  // when both are selected going up, the second fails as already applied.
  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });

  if (*current < target) {
    for (const Migration& m : migrations) {
      // The range is (current, target]. With 1 and 3 recorded and target 4, a listed version 2 is
      // skipped, because current is the maximum, 3.
      if (m.version <= *current || m.version > target) continue;
      Value r = MigrateUp(std::vector<Value>{args[0], Value::Integer(m.version), m.name, m.up});
      if (!r.isNull()) return r;
    }
  } else if (*current > target) {
    // Newest first, so a script is undone before those it may build on. The range is (target,
    // current]: from 5 to 2 this reverts 5, 4 and 3 and keeps 2. A listed version in that range
    // without a record stops the run, because MigrateDown refuses it.
    for (auto it = migrations.rbegin(); it != migrations.rend(); ++it) {
      if (it->version <= target || it->version > *current) continue;
      Value r = MigrateDown(std::vector<Value>{args[0], Value::Integer(it->version), it->down});
      if (!r.isNull()) return r;
    }
  }
  return NullValue;
}

}  // namespace morvith::stdlib::modules::db
