// The statement loop shared by Exec and Query.
#include "stdlib/modules/db/statement.h"

#include <fmt/format.h>

#include "value/gc.h"

namespace morvith::stdlib::modules::db {
namespace {

bool onlySpace(const char* p, const char* end) {
  for (; p < end; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f' && *p != '\v')
      return false;
  return true;
}

std::string countText(size_t want, size_t got) {
  return fmt::format("sql: expected {} arguments, got {}", want, got);
}

void bind(sqlite3_stmt* stmt, int index, const Param& p) {
  switch (p.kind) {
    case Param::Kind::kNull:
      sqlite3_bind_null(stmt, index);
      break;
    case Param::Kind::kBoolean:
    case Param::Kind::kInteger:
      sqlite3_bind_int64(stmt, index, p.i);
      break;
    case Param::Kind::kFloat:
      sqlite3_bind_double(stmt, index, p.f);
      break;
    case Param::Kind::kText:
      sqlite3_bind_text64(stmt, index, p.text.data(), p.text.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
  }
}

// The prepared statement in hand: a cached one goes back to the cache, any other is finalized.
class Prepared {
 public:
  Prepared(Conn& conn, sqlite3_stmt* stmt, std::string_view cacheKey)
      : conn_(conn), stmt_(stmt), cacheKey_(cacheKey) {}
  ~Prepared() {
    if (!stmt_) return;
    if (!cacheKey_.empty()) {
      conn_.Return(cacheKey_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sqlite3_stmt* get() const noexcept { return stmt_; }

 private:
  Conn& conn_;
  sqlite3_stmt* stmt_;
  std::string_view cacheKey_;
};

// Runs the statements of `sql`; `sink` (may be null) reads the rows of statements with columns.
std::expected<ExecResult, std::string> run(Conn& conn, std::string_view sql, const Params& params,
                                           RowSink* sink) {
  sqlite3* db = conn.handle();
  ExecResult result;
  size_t used = 0;
  const char* p = sql.data();
  const char* end = p + sql.size();
  bool first = true;
  for (;;) {
    sqlite3_stmt* raw = first ? conn.TakeCached(sql) : nullptr;
    const char* tail = end;
    if (!raw) {
      if (onlySpace(p, end) && !first) break;
      int rc = sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &raw, &tail);
      if (rc != SQLITE_OK) return std::unexpected(conn.ErrorText());
      if (!raw) {  // nothing but white space or comments
        if (tail >= end || tail == p) break;
        p = tail;
        first = false;
        continue;
      }
    }
    // A text that is one statement keeps its prepared form for the next call.
    bool last = onlySpace(tail, end);
    Prepared stmt(conn, raw, first && last ? sql : std::string_view());
    first = false;
    size_t want = static_cast<size_t>(sqlite3_bind_parameter_count(raw));
    if (used + want > params.size() || (last && used + want != params.size()))
      return std::unexpected(countText(used + want, params.size()));
    for (size_t i = 0; i < want; ++i) bind(raw, static_cast<int>(i + 1), params[used + i]);
    used += want;

    bool rows = sink && sqlite3_column_count(raw) > 0;
    if (rows) sink->Begin(raw);
    for (;;) {
      int rc;
      {
        // A step may wait for a busy database or run a long query; it touches no script value
        // (it only reads the bytes of bound texts, which their holders keep).
        value::ParkedScope parked;
        rc = sqlite3_step(raw);
      }
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        std::string text = conn.ErrorText();
        sqlite3_reset(raw);
        return std::unexpected(text);
      }
      if (rows) {
        if (auto r = sink->Row(raw); !r) {
          sqlite3_reset(raw);
          return std::unexpected(r.error());
        }
        if (last && sink->Full()) break;
      }
    }
    sqlite3_reset(raw);
    result.lastInsertId = sqlite3_last_insert_rowid(db);
    result.rowsAffected = sqlite3_changes64(db);
    if (last) break;
    p = tail;
  }
  if (used != params.size()) return std::unexpected(countText(used, params.size()));
  return result;
}

}  // namespace

void Params::Append(const Params& other) {
  for (const Param& p : other.items_) {
    if (p.kind == Param::Kind::kText) {
      Text(std::string(p.text));
    } else {
      items_.push_back(p);
    }
  }
}

std::expected<ExecResult, std::string> ExecText(Conn& conn, std::string_view sql,
                                                const Params& params) {
  return run(conn, sql, params, nullptr);
}

std::expected<void, std::string> QueryText(Conn& conn, std::string_view sql, const Params& params,
                                           RowSink& sink) {
  auto r = run(conn, sql, params, &sink);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace morvith::stdlib::modules::db
