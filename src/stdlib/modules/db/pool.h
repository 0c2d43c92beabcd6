// The SQL access layer under the db module: a driver registry that knows "sqlite3", SQLite
// connections opened from a data-source text, and a pool that hands them out under its limits.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::stdlib::modules::db {

// What the data-source text asks of every connection.
struct DataSource {
  std::string filename;  // handed to sqlite3_open_v2 (a path, ":memory:" or a file: URI)
  int busyTimeoutMs = 5000;
  int foreignKeys = -1;     // -1 leaves SQLite's default
  std::string journalMode;  // empty leaves SQLite's default
  std::string beginText = "BEGIN";
  // Every connection to an in-memory or temporary database sees a database of its own, so the
  // pool keeps exactly one connection for its whole life.
  bool private_ = false;
};

// Splits the driver options ("_busy_timeout=...", ...) off a data-source text.
std::expected<DataSource, std::string> ParseDataSource(std::string_view dsn);

// One SQLite connection with a few prepared statements kept for reuse.
class Conn {
 public:
  Conn(sqlite3* db, std::chrono::steady_clock::time_point opened) : db_(db), opened_(opened) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  std::chrono::steady_clock::time_point opened() const noexcept { return opened_; }
  std::string ErrorText() const { return sqlite3_errmsg(db_); }

  // A prepared statement for a text that holds one statement, reset and with no bindings;
  // nullptr when the text is not cached. Give it back with Return().
  sqlite3_stmt* TakeCached(std::string_view sql);
  void Return(std::string_view sql, sqlite3_stmt* stmt);

 private:
  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db_;
  std::chrono::steady_clock::time_point opened_;
  std::vector<Cached> cache_;  // most recently used last
};

class Pool;

// A connection borrowed from a pool; returned when the lease ends.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& o) noexcept {
    if (this != &o) {
      Release();
      pool_ = std::move(o.pool_);
      conn_ = std::move(o.conn_);
    }
    return *this;
  }
  ~Lease() { Release(); }

  Conn& conn() const noexcept { return *conn_; }
  explicit operator bool() const noexcept { return conn_ != nullptr; }
  // Gives the connection back now.
  void Release();

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
};

// The connection pool of one opened data source. Safe for use from several threads.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Looks the driver up; only "sqlite3" is registered. Opens no connection yet.
  static std::expected<std::shared_ptr<Pool>, std::string> Open(std::string_view driver,
                                                                std::string_view dsn);
  explicit Pool(DataSource source) : source_(std::move(source)) {}
  ~Pool();

  // A connection: an idle one, a new one while under the open limit, or, at the limit, the
  // next one given back (the caller waits).
  std::expected<Lease, std::string> Acquire();
  // Opens a connection if none is idle and gives it back.
  std::expected<void, std::string> Ping();
  // Closes the idle connections now and every busy one when it comes back; the pool refuses
  // further work.
  std::expected<void, std::string> Close();

  void SetMaxOpenConns(int64_t n);
  void SetMaxIdleConns(int64_t n);
  void SetConnMaxLifetime(int64_t seconds);

  const DataSource& source() const noexcept { return source_; }

 private:
  friend class Lease;
  void giveBack(std::unique_ptr<Conn> conn);
  std::expected<std::unique_ptr<Conn>, std::string> openConn();
  bool expired(const Conn& c) const;
  void setLimits(std::optional<int64_t> maxOpen, std::optional<int64_t> maxIdle);

  const DataSource source_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::deque<std::unique_ptr<Conn>> idle_;
  int64_t open_ = 0;     // idle and busy connections
  int64_t maxOpen_ = 0;  // 0: no limit
  int64_t maxIdle_ = 2;
  int64_t lifetimeSeconds_ = 0;  // 0: reused for ever
  bool closed_ = false;
};

}  // namespace morvith::stdlib::modules::db
