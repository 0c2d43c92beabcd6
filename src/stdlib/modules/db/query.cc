// Opening and closing pools, pool limits, statements and queries on a pool, statement results.
#include <fmt/format.h>

#include "stdlib/modules/db/builtins.h"
#include "stdlib/modules/db/handles.h"

namespace morvith::stdlib::modules::db {
namespace {

using value::NullValue;

// The three pool limits share their checks.
template <class Apply>
Value setLimit(Args args, std::string_view fn, std::string_view param, Apply apply) {
  std::string params = fmt::format("connection, {}", param);
  // The count is checked before args[0] and args[1] are read. The same order holds in every
  // function here.
  if (args.size() != 2) return DbFail(CountMessage(fn, "2 arguments", params, args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  if (!args[1].isInteger()) return DbFail(KindMessage(fn, param, "an integer", args[1]));
  // Only the kind of the number is checked here. What zero or a negative value means is left to
  // the pool's setter.
  apply(*c.record->db, args[1].asInteger());
  return NullValue;
}

// The pool or the transaction a statement runs on.
struct Target {
  // On success exactly one of c and tx is set. With both null, failure holds the value to hand
  // back to the script.
  DBConnection* c = nullptr;
  DBTransaction* tx = nullptr;
  Value failure;
};

Target target(const Value& handle, bool inTx) {
  if (inTx) {
    auto t = GetTransaction(handle);
    return {nullptr, t.record, t.failure};
  }
  auto c = GetConnection(handle);
  return {c.record, nullptr, c.failure};
}

}  // namespace

Value Open(Args args) {
  if (args.size() != 2)
    return DbFail(CountMessage("db.Open", "2 arguments", "driver, dsn", args.size()));
  // Both kinds must be settled before Pool::Open below, which dereferences the results of
  // as<String>() without a test of its own.
  if (!args[0].isString()) return DbFail(KindMessage("db.Open", "driver", "a string", args[0]));
  if (!args[1].isString()) return DbFail(KindMessage("db.Open", "dsn", "a string", args[1]));
  auto pool = Pool::Open(args[0].as<value::String>()->view(), args[1].as<value::String>()->view());
  if (!pool) return DbFail("db.Open: failed to open database: " + pool.error());
  // Pool::Open connects to nothing, so this ping makes the first connection. A file that cannot be
  // opened is reported here and not at the script's first query. When the ping fails, the pool is
  // closed before it is dropped.
  if (auto r = (*pool)->Ping(); !r) {
    (void)(*pool)->Close();
    return DbFail("db.Open: failed to ping database: " + r.error());
  }
  return Ok(NewConnectionHandle(std::move(*pool)));
}

Value Close(Args args) {
  if (args.size() != 1)
    return DbFail(CountMessage("db.Close", "1 argument", "connection", args.size()));
  // ConnectionRecord is used in place of GetConnection so that both messages can start with
  // "db.Close". The flag must be tested before the pointer, as it tells a value of another kind
  // from a connection object without a record.
  bool sameType;
  DBConnection* c = ConnectionRecord(args[0], &sameType);
  if (!sameType) return DbFail("db.Close: argument must be a database connection");
  if (!c) return DbFail("db.Close: invalid connection object");
  // A connection pinned by a running transaction is not closed at this point. The pool closes it
  // when its lease ends.
  if (auto r = c->db->Close(); !r) return RuntimeError("db.Close: " + r.error());
  return NullValue;
}

Value Ping(Args args) {
  if (args.size() != 1)
    return DbFail(CountMessage("db.Ping", "1 argument", "connection", args.size()));
  auto c = GetConnection(args[0]);
  if (!c.record) return c.failure;
  if (auto r = c.record->db->Ping(); !r) return RuntimeError("db.Ping: " + r.error());
  return NullValue;
}

Value SetMaxOpenConns(Args args) {
  return setLimit(args, "db.SetMaxOpenConns", "n",
                  [](Pool& p, int64_t n) { p.SetMaxOpenConns(n); });
}

Value SetMaxIdleConns(Args args) {
  return setLimit(args, "db.SetMaxIdleConns", "n",
                  [](Pool& p, int64_t n) { p.SetMaxIdleConns(n); });
}

Value SetConnMaxLifetime(Args args) {
  return setLimit(args, "db.SetConnMaxLifetime", "seconds",
                  [](Pool& p, int64_t n) { p.SetConnMaxLifetime(n); });
}

namespace {

// What Query, QueryRow, Exec and their transaction forms check first: the count, the handle,
// the SQL text; then the parameters. `failure` is set when a check failed.
struct Statement {
  Target target;
  // A view into the script's string argument, so a Statement must not outlive the args it was
  // built from.
  std::string_view sql;
  // Move a Statement, do not copy it: text views in a copied Params would still point at strings
  // owned by the first one.
  Params params;
  Value failure;
};

Statement statement(Args args, std::string_view fn, bool inTx) {
  Statement st;
  std::string_view first = inTx ? "transaction" : "connection";
  if (args.size() < 2) {
    st.failure = DbFail(
        CountMessage(fn, "at least 2 arguments", fmt::format("{}, sql", first), args.size()));
    return st;
  }
  st.target = target(args[0], inTx);
  // Neither pointer set means the handle was refused, and the reason is passed on unchanged.
  if (!st.target.c && !st.target.tx) {
    st.failure = st.target.failure;
    return st;
  }
  const auto* sql = args[1].as<value::String>();
  if (!sql) {
    st.failure = DbFail(KindMessage(fn, "sql", "a string", args[1]));
    return st;
  }
  st.sql = sql->view();
  // Everything after the handle and the SQL is a positional parameter. A call with handle, SQL and
  // 5 has three arguments, so subspan(2) holds just the 5; with two arguments it is empty and no
  // parameter is added.
  AddParams(st.params, args.subspan(2));
  return st;
}

}  // namespace

Value RunQuery(Args args, std::string_view fn, bool firstOnly, bool inTx) {
  Statement st = statement(args, fn, inTx);
  // A failure that was never assigned reads as null, so null means that all checks passed.
  if (!st.failure.isNull()) return st.failure;
  auto rows = QueryRows(st.target.c, st.target.tx, st.sql, st.params, firstOnly);
  if (!rows) return DbFail(fmt::format("{}: {}", fn, rows.error()));
  if (firstOnly) {
    // No rows is a failure only when a single row was asked for. Without firstOnly the same result
    // gives an empty array.
    if (rows->empty()) return DbFail(fmt::format("{}: no rows returned", fn));
    return Ok(std::move(rows->front()));
  }
  return Ok(value::MakeArray(std::move(*rows)));
}

Value RunExec(Args args, std::string_view fn, bool inTx) {
  Statement st = statement(args, fn, inTx);
  if (!st.failure.isNull()) return st.failure;
  auto r = ExecOn(st.target.c, st.target.tx, st.sql, st.params);
  if (!r) return DbFail(fmt::format("{}: {}", fn, r.error()));
  return Ok(NewResultHandle(*r));
}

Value Query(Args args) { return RunQuery(args, "db.Query", false, false); }
Value QueryRow(Args args) { return RunQuery(args, "db.QueryRow", true, false); }
Value Exec(Args args) { return RunExec(args, "db.Exec", false); }

namespace {

// Reads a number stored in the result record when the statement ran. No connection is used, so
// this works after the pool is closed.
template <class Read>
Value readResult(Args args, std::string_view fn, Read read) {
  if (args.size() != 1) return DbFail(CountMessage(fn, "1 argument", "result", args.size()));
  bool sameType;
  DBResult* r = ResultRecord(args[0], &sameType);
  if (!sameType) return DbFail(fmt::format("{}: argument must be a DBResult", fn));
  if (!r) return DbFail(fmt::format("{}: invalid result object", fn));
  return Ok(Value::Integer(read(r->result)));
}

}  // namespace

Value LastInsertId(Args args) {
  // SQLite keeps this number per connection and changes it only on an insert. After an UPDATE, the
  // result can therefore hold the rowid of an earlier insert on the same connection.
  return readResult(args, "db.LastInsertId", [](const ExecResult& r) { return r.lastInsertId; });
}

Value RowsAffected(Args args) {
  // SQLite counts only INSERT, UPDATE and DELETE here. After a statement such as CREATE TABLE, the
  // count is still that of the last such change on the connection.
  return readResult(args, "db.RowsAffected", [](const ExecResult& r) { return r.rowsAffected; });
}

}  // namespace morvith::stdlib::modules::db
