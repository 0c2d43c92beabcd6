// Record operations built from maps: one SQL text from fixed fragments, the table name and the
// maps' keys, with every value bound as a parameter. Names must be plain identifiers: they are
// written into the text, so a key such as "id = 1 OR 1" would otherwise change the statement.
#include <fmt/format.h>

#include "base/strconv.h"
#include "stdlib/modules/db/builtins.h"
#include "stdlib/modules/db/handles.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::db {
namespace {

using value::NullValue;

// Turns table names and maps into INSERT, SELECT, UPDATE and DELETE statements and runs them on
// the caller's connection. An operation checks its arguments, validates the table name, takes a
// snapshot of each map, and collects SQL text and parameters side by side, so that the n-th
// placeholder meets the n-th parameter. The reading operations share select for this, while the
// writing ones combine tableArgs, dataColumns and buildWhere themselves. Bound strings are
// borrowed from the snapshots, which must therefore live until the statement has run.
bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identPart(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

// ASCII letters, digits and '_' with no leading digit, so "1st", "a b" and quoted names fail.
// Keywords such as "order" pass here, and SQLite then rejects the unquoted word.
bool plainName(std::string_view s) {
  if (s.empty() || !identStart(s[0])) return false;
  for (char c : s.substr(1))
    if (!identPart(c)) return false;
  return true;
}

// A name, or a schema-qualified name ("main.users").
bool validName(std::string_view s) {
  // The split is at the first dot. "a.b.c" fails because its second half "b.c" still holds one,
  // and "users." fails on its empty half.
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return plainName(s);
  return plainName(s.substr(0, dot)) && plainName(s.substr(dot + 1));
}

std::string badName(std::string_view fn, std::string_view what, std::string_view name) {
  return fmt::format("{}: invalid {} name {}", fn, what, base::Quote(name));
}

// params holds one entry per '?' in text, in the same order.
struct Clause {
  std::string text;  // empty when no condition applies
  Params params;
  // Tells an empty map from one whose keys were all skipped, which Update needs to know.
  size_t stringKeys = 0;
};

// "a = ? AND b = ?" from the String keys of the conditions; other keys are skipped. `entries`
// must outlive the params (String values are bound in place).
std::expected<Clause, std::string> buildWhere(std::string_view fn,
                                              const std::vector<value::KeyValue>& entries) {
  Clause c;
  for (const auto& [key, v] : entries) {
    const auto* name = key.as<value::String>();
    if (!name) continue;
    if (!validName(name->view())) return std::unexpected(badName(fn, "column", name->view()));
    // The old count is tested, so the first condition gets no " AND ". A map with a and b gives "a
    // = ? AND b = ?" and two params.
    if (c.stringKeys++) c.text += " AND ";
    c.text += name->view();
    // SQL's = is not true for NULL, so a condition bound to NULL matches no row.
    c.text += " = ?";
    AddParam(c.params, v);
  }
  return c;
}

// The checks every table-taking operation starts with, after the argument count.
struct TableArgs {
  DBConnection* c = nullptr;
  std::string_view table;
  Value failure;
};

// Reads args[0] and args[1] unchecked, so callers must have made sure of at least two arguments. A
// null c in the result means failure is set. The table name is not validated here: callers first
// check the kinds of their remaining arguments, then the name.
TableArgs tableArgs(Args args, std::string_view fn) {
  auto c = GetConnection(args[0]);
  if (!c.record) return {nullptr, {}, c.failure};
  const auto* table = args[1].as<value::String>();
  if (!table) return {nullptr, {}, DbFail(KindMessage(fn, "table", "a string", args[1]))};
  return {c.record, table->view(), {}};
}

// Find, FindOne and Count share their arguments: connection, table, optional conditions.
struct Selection {
  DBConnection* c = nullptr;
  std::string sql;
  Params params;
  std::vector<value::KeyValue> entries;  // keeps bound Strings alive
  Value failure;
};

// Builds head + table + optional WHERE + tail. With Count's head, table users and a condition on
// age, this gives "SELECT COUNT(*) FROM users WHERE age = ?". The result's c is set last, so a
// null c tells the caller to return failure.
Selection select(Args args, std::string_view fn, std::string_view head, std::string_view tail) {
  Selection s;
  if (args.size() < 2 || args.size() > 3) {
    s.failure =
        DbFail(CountMessage(fn, "2-3 arguments", "connection, table, [conditions]", args.size()));
    return s;
  }
  TableArgs t = tableArgs(args, fn);
  if (!t.c) {
    s.failure = t.failure;
    return s;
  }
  const value::Map* conditions = nullptr;
  if (args.size() == 3) {
    conditions = args[2].as<value::Map>();
    if (!conditions) {
      s.failure = DbFail(KindMessage(fn, "conditions", "a map", args[2]));
      return s;
    }
  }
  if (!validName(t.table)) {
    s.failure = DbFail(badName(fn, "table", t.table));
    return s;
  }
  s.sql = fmt::format("{}{}", head, t.table);
  if (conditions) {
    // Stored in the Selection before binding, because the params refer to strings held by these
    // entries and both travel back to the caller together.
    s.entries = value::SnapshotPairs(*conditions);
    auto where = buildWhere(fn, s.entries);
    if (!where) {
      s.failure = DbFail(where.error());
      return s;
    }
    // With an empty map, or one without String keys, no WHERE is added and the whole table is
    // selected.
    if (!where->text.empty()) {
      s.sql += " WHERE " + where->text;
      s.params = std::move(where->params);
    }
  }
  s.sql += tail;
  s.c = t.c;
  return s;
}

// Data entries as "col" names and bound values; fails on a non-String or unusable key.
std::expected<std::vector<std::string_view>, std::string> dataColumns(
    std::string_view fn, const std::vector<value::KeyValue>& entries, Params& params) {
  // The returned views point into the keys of entries, so entries must outlive them. Columns and
  // params grow in step, which keeps names and placeholders aligned. Unlike in buildWhere, a
  // non-String key is an error here and not skipped.
  std::vector<std::string_view> columns;
  for (const auto& [key, v] : entries) {
    const auto* name = key.as<value::String>();
    if (!name)
      return std::unexpected(fmt::format("{}: map keys must be strings (column names)", fn));
    if (!validName(name->view())) return std::unexpected(badName(fn, "column", name->view()));
    columns.push_back(name->view());
    AddParam(params, v);
  }
  return columns;
}

// The suffix follows each part, the last one included: a and b with ", " and " = ?" give "a = ?, b
// = ?".
std::string join(const std::vector<std::string_view>& parts, std::string_view sep,
                 std::string_view suffix = {}) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
    out += suffix;
  }
  return out;
}

}  // namespace

Value Create(Args args) {
  constexpr std::string_view fn = "db.Create";
  if (args.size() != 3)
    return DbFail(CountMessage(fn, "3 arguments", "connection, table, data", args.size()));
  TableArgs t = tableArgs(args, fn);
  if (!t.c) return t.failure;
  const auto* data = args[2].as<value::Map>();
  if (!data) return DbFail(KindMessage(fn, "data", "a map", args[2]));
  if (!validName(t.table)) return DbFail(badName(fn, "table", t.table));
  std::vector<value::KeyValue> entries = value::SnapshotPairs(*data);
  // Without columns the text would be "INSERT INTO t () VALUES ()", which SQLite does not parse.
  if (entries.empty()) return DbFail("db.Create: data map cannot be empty");
  Params params;
  auto columns = dataColumns(fn, entries, params);
  if (!columns) return DbFail(columns.error());
  // One "?" per column: two columns give "INSERT INTO t (a, b) VALUES (?, ?)".
  std::vector<std::string_view> marks(columns->size(), "?");
  std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", t.table, join(*columns, ", "),
                                join(marks, ", "));
  auto r = ExecOn(t.c, nullptr, sql, params);
  if (!r) return DbFail(fmt::format("{}: {}", fn, r.error()));
  return Ok(Value::Integer(r->lastInsertId));
}

Value Find(Args args) {
  Selection s = select(args, "db.Find", "SELECT * FROM ", "");
  if (!s.c) return s.failure;
  auto rows = QueryRows(s.c, nullptr, s.sql, s.params);
  if (!rows) return DbFail("db.Find: " + rows.error());
  return Ok(value::MakeArray(std::move(*rows)));
}

// There is no ORDER BY, so when several rows match, which one comes back is up to SQLite.
Value FindOne(Args args) {
  Selection s = select(args, "db.FindOne", "SELECT * FROM ", " LIMIT 1");
  if (!s.c) return s.failure;
  auto rows = QueryRows(s.c, nullptr, s.sql, s.params, true);
  if (!rows) return DbFail("db.FindOne: " + rows.error());
  // No match is a failure here, whereas Find returns an empty array.
  if (rows->empty()) return DbFail("db.FindOne: no rows returned");
  return Ok(std::move(rows->front()));
}

Value Count(Args args) {
  Selection s = select(args, "db.Count", "SELECT COUNT(*) FROM ", "");
  if (!s.c) return s.failure;
  auto n = QueryInt(s.c, s.sql, s.params);
  if (!n) return DbFail("db.Count: " + n.error());
  return Ok(Value::Integer(*n));
}

Value Update(Args args) {
  constexpr std::string_view fn = "db.Update";
  if (args.size() != 4)
    return DbFail(
        CountMessage(fn, "4 arguments", "connection, table, conditions, data", args.size()));
  TableArgs t = tableArgs(args, fn);
  if (!t.c) return t.failure;
  const auto* conditions = args[2].as<value::Map>();
  if (!conditions) return DbFail(KindMessage(fn, "conditions", "a map", args[2]));
  const auto* data = args[3].as<value::Map>();
  if (!data) return DbFail(KindMessage(fn, "data", "a map", args[3]));
  if (!validName(t.table)) return DbFail(badName(fn, "table", t.table));
  // dataEntries and condEntries both stay in scope until ExecOn returns, since the params borrow
  // their strings.
  std::vector<value::KeyValue> dataEntries = value::SnapshotPairs(*data);
  if (dataEntries.empty()) return DbFail("db.Update: data map cannot be empty");
  Params params;
  auto columns = dataColumns(fn, dataEntries, params);
  if (!columns) return DbFail(columns.error());
  std::vector<value::KeyValue> condEntries = value::SnapshotPairs(*conditions);
  auto where = buildWhere(fn, condEntries);
  if (!where) return DbFail(where.error());
  // Conditions that are all skipped would silently widen the update to every row; only an
  // empty map asks for that.
  if (!condEntries.empty() && where->stringKeys == 0)
    return DbFail("db.Update: conditions map has no string keys (pass empty map {} to update all)");
  std::string sql = fmt::format("UPDATE {} SET {}", t.table, join(*columns, ", ", " = ?"));
  if (!where->text.empty()) {
    sql += " WHERE " + where->text;
    // The SET placeholders come first in the text, so the condition values must be appended after
    // the data values. Setting a where id = ? binds a, then id.
    params.Append(where->params);
  }
  auto r = ExecOn(t.c, nullptr, sql, params);
  if (!r) return DbFail(fmt::format("{}: {}", fn, r.error()));
  return Ok(Value::Integer(r->rowsAffected));
}

Value Delete(Args args) {
  constexpr std::string_view fn = "db.Delete";
  if (args.size() < 2 || args.size() > 3)
    return DbFail(
        CountMessage(fn, "2-3 arguments", "connection, table, [conditions]", args.size()));
  TableArgs t = tableArgs(args, fn);
  if (!t.c) return t.failure;
  if (args.size() == 2)
    return DbFail("db.Delete: conditions required (pass empty map {} to delete all)");
  const auto* conditions = args[2].as<value::Map>();
  if (!conditions) return DbFail(KindMessage(fn, "conditions", "a map", args[2]));
  if (!validName(t.table)) return DbFail(badName(fn, "table", t.table));
  std::vector<value::KeyValue> entries = value::SnapshotPairs(*conditions);
  auto where = buildWhere(fn, entries);
  if (!where) return DbFail(where.error());
  if (where->text.empty())
    return DbFail(
        "db.Delete: conditions map cannot be empty (use explicit conditions to delete all)");
  // where->text holds at least one condition at this point, so the statement cannot end in a bare
  // WHERE.
  std::string sql = fmt::format("DELETE FROM {} WHERE {}", t.table, where->text);
  auto r = ExecOn(t.c, nullptr, sql, where->params);
  if (!r) return DbFail(fmt::format("{}: {}", fn, r.error()));
  return Ok(Value::Integer(r->rowsAffected));
}

// Runs no SQL: it returns a two-element array of the condition text and its values in placeholder
// order. An empty map gives an empty text and an empty array.
Value Where(Args args) {
  if (args.size() != 1)
    return DbFail(CountMessage("db.Where", "1 argument", "conditions", args.size()));
  const auto* conditions = args[0].as<value::Map>();
  if (!conditions) return DbFail(KindMessage("db.Where", "conditions", "a map", args[0]));
  std::vector<value::KeyValue> entries = value::SnapshotPairs(*conditions);
  auto where = buildWhere("db.Where", entries);
  if (!where) return DbFail(where.error());
  std::vector<Value> params;
  // The params may refer to strings in entries, so they are turned back into script values while
  // entries is still alive.
  for (const Param& p : where->params.items()) params.push_back(ParamValue(p));
  return Ok(
      value::MakeArray({value::MakeString(where->text), value::MakeArray(std::move(params))}));
}

}  // namespace morvith::stdlib::modules::db
