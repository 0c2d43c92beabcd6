// Explicit transactions: Begin pins one connection of the pool until Commit or Rollback.
#include <fmt/format.h>

#include "stdlib/modules/db/builtins.h"
#include "stdlib/modules/db/handles.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::db {
namespace {

using value::NullValue;

// Commit or Rollback: ends the transaction whatever the outcome and gives its connection back.
Value finish(Args args, std::string_view fn, const char* sql) {
  if (args.size() != 1) return DbFail(CountMessage(fn, "1 argument", "transaction", args.size()));
  auto t = GetTransaction(args[0]);
  if (!t.record) return t.failure;
  DBTransaction& tx = *t.record;
  std::string error;
  {
    // A commit may wait for a busy database; it touches no script value.
    value::ParkedScope parked;
    std::lock_guard lock(tx.mu);
    if (!tx.conn) {
      error = kTxDone;
    } else {
      sqlite3* db = tx.conn.conn().handle();
      if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        // A commit that failed (a busy database, say) leaves SQLite's transaction open: undo
        // it before the connection goes back to the pool.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      tx.conn.Release();
    }
  }
  if (!error.empty()) return RuntimeError(fmt::format("{}: {}", fn, error));
  return NullValue;
}

}  // namespace

Value Begin(Args args) {
  if (args.size() != 1)
    return DbFail(CountMessage("db.Begin", "1 argument", "connection", args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  Pool& pool = *c.record->db;
  auto lease = pool.Acquire();
  if (!lease) return DbFail("db.Begin: " + lease.error());
  sqlite3* db = lease->conn().handle();
  int rc;
  {
    value::ParkedScope parked;  // may wait for a busy database
    rc = sqlite3_exec(db, pool.source().beginText.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) return DbFail(fmt::format("db.Begin: {}", sqlite3_errmsg(db)));
  return Ok(NewTransactionHandle(std::move(*lease)));
}

Value Commit(Args args) { return finish(args, "db.Commit", "COMMIT"); }

Value Rollback(Args args) { return finish(args, "db.Rollback", "ROLLBACK"); }

Value TxQuery(Args args) { return RunQuery(args, "db.TxQuery", false, true); }

Value TxExec(Args args) { return RunExec(args, "db.TxExec", true); }

Value Transaction(Args args) {
  if (args.size() != 2)
    return DbFail(
        CountMessage("db.Transaction", "2 arguments", "connection, function", args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  return RuntimeError(
      "db.Transaction: automatic transaction handling requires evaluator integration (use "
      "Begin/Commit/Rollback manually for now)");
}

}  // namespace morvith::stdlib::modules::db
