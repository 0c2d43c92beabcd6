// Data-source texts, SQLite connections and the connection pool.
#include "stdlib/modules/db/pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/os_error.h"
#include "base/stdio.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::db {
namespace {

// Parses data-source texts and hands out SQLite connections from a bounded pool. ParseDataSource
// fixes the settings once, and openConn applies them to each new connection. Acquire reuses an
// idle connection, opens one if the limit allows, or waits; a Lease brings it back through
// giveBack, which keeps or closes it. The counters, limits and idle list are guarded by mu_, with
// open_ counting leased, idle and opening connections. Opening and closing happen outside that
// lock. A private source, whose data lives and dies with its connection, gets exactly one
// connection slot and no expiry.
constexpr size_t kCachedStatements = 16;
constexpr std::string_view kClosed = "sql: database is closed";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes and '+' decoded; a broken escape is kept as it is.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the '%', so a trailing "%4" stays literal. "%41" gives 4 * 16 + 1
    // = 65, 'A', and i then skips the two digits.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::expected<bool, std::string> parseFlag(std::string_view name, std::string_view v) {
  std::string l = lower(v);
  if (l == "1" || l == "yes" || l == "true" || l == "on") return true;
  if (l == "0" || l == "no" || l == "false" || l == "off") return false;
  return std::unexpected(fmt::format("invalid {} value: \"{}\"", name, v));
}

// Applies one "name=value" option of the query part; options that are not the driver's own
// (no leading '_') belong to SQLite's URI form and are left to it.
std::expected<void, std::string> applyOption(DataSource& ds, std::string_view name,
                                             std::string_view value) {
  if (name == "_busy_timeout" || name == "_timeout") {
    int ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // The whole value must be a number, so "500ms", an empty value, an overflow and a negative
    // number are errors.
    if (ec != std::errc() || end != value.data() + value.size() || ms < 0)
      return std::unexpected(fmt::format("invalid {} value: \"{}\"", name, value));
    ds.busyTimeoutMs = ms;
  } else if (name == "_foreign_keys" || name == "_fk") {
    auto on = parseFlag(name, value);
    if (!on) return std::unexpected(on.error());
    ds.foreignKeys = *on ? 1 : 0;
  } else if (name == "_journal_mode" || name == "_journal") {
    std::string mode(value);
    for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static constexpr std::string_view kModes[] = {"DELETE", "TRUNCATE", "PERSIST",
                                                  "MEMORY", "WAL",      "OFF"};
    if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
      return std::unexpected(fmt::format("invalid {} value: \"{}\"", name, value));
    ds.journalMode = mode;
  } else if (name == "_txlock") {
    std::string l = lower(value);
    if (l == "deferred") {
      ds.beginText = "BEGIN";
    } else if (l == "immediate") {
      ds.beginText = "BEGIN IMMEDIATE";
    } else if (l == "exclusive") {
      ds.beginText = "BEGIN EXCLUSIVE";
    } else {
      return std::unexpected(fmt::format("invalid _txlock value: \"{}\"", value));
    }
  }
  return {};
}

}  // namespace

// "app.db?_fk=1&_txlock=immediate" gives filename "app.db", foreignKeys 1 and beginText "BEGIN
// IMMEDIATE". When an option is repeated, the last one wins.
std::expected<DataSource, std::string> ParseDataSource(std::string_view dsn) {
  DataSource ds;
  bool uri = dsn.starts_with("file:");
  size_t q = dsn.find('?');
  std::string_view query;
  std::string_view path = dsn;
  // A '?' in first position does not start a query: the text is then taken whole as the file name.
  if (q != std::string_view::npos && q >= 1) {
    query = dsn.substr(q + 1);
    if (size_t hash = query.find('#'); uri && hash != std::string_view::npos)
      query = query.substr(0, hash);
    path = dsn.substr(0, q);
  }
  // A file: URI goes to SQLite whole (it reads its own options); a plain path loses the options.
  ds.filename = std::string(uri ? dsn : path);
  bool memory = false;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    // Split before decoding, so an escaped '&' or '=' inside a value does not cut it.
    std::string name = unescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
    if (name == "mode" && value == "memory") memory = true;
    if (auto r = applyOption(ds, name, value); !r) return std::unexpected(r.error());
  }
  std::string_view bare = uri ? path.substr(5) : path;
  if (size_t hash = bare.find('#'); uri && hash != std::string_view::npos)
    bare = bare.substr(0, hash);
  // SQLite gives each connection its own database for these names, so a second connection would
  // not see the first one's tables.
  ds.private_ = memory || bare.empty() || bare == ":memory:";
  return ds;
}

// ---- Conn ----------------------------------------------------------------------------------

Conn::~Conn() {
  // Statements go first: sqlite3_close_v2 puts off the real close while unfinalized statements
  // remain.
  for (Cached& c : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

// Removes the entry and passes ownership to the caller, so one statement cannot be in use twice.
// The search runs from the most recently returned; null means the caller has to prepare its own.
sqlite3_stmt* Conn::TakeCached(std::string_view sql) {
  for (size_t i = cache_.size(); i-- > 0;) {
    if (cache_[i].sql == sql) {
      sqlite3_stmt* stmt = cache_[i].stmt;
      cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
      return stmt;
    }
  }
  return nullptr;
}

void Conn::Return(std::string_view sql, sqlite3_stmt* stmt) {
  // Reset ends the statement's hold on the database, and clearing the bindings drops references to
  // values that may not outlive the call.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // When full, the entry returned longest ago is finalized to make room.
  if (cache_.size() >= kCachedStatements) {
    sqlite3_finalize(cache_.front().stmt);
    cache_.erase(cache_.begin());
  }
  cache_.push_back({std::string(sql), stmt});
}

// ---- Lease ---------------------------------------------------------------------------------

void Lease::Release() {
  // conn_ is null after the move, so a second Release gives nothing back. pool_ is dropped last
  // because it keeps the pool alive during giveBack.
  if (conn_) pool_->giveBack(std::move(conn_));
  pool_.reset();
}

// ---- Pool ----------------------------------------------------------------------------------

std::expected<std::shared_ptr<Pool>, std::string> Pool::Open(std::string_view driver,
                                                             std::string_view dsn) {
  if (driver != "sqlite3")
    return std::unexpected(fmt::format("sql: unknown driver \"{}\"", driver));
  auto source = ParseDataSource(dsn);
  if (!source) return std::unexpected(source.error());
  // No file is opened yet, so a bad path shows up at the first Acquire. Acquire uses
  // shared_from_this, which needs the pool to be owned by a shared_ptr.
  return std::make_shared<Pool>(std::move(*source));
}

Pool::~Pool() = default;

std::expected<std::unique_ptr<Conn>, std::string> Pool::openConn() {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
  // SQLite reads the name as a C string: one holding a NUL byte would open another file.
  if (!base::NoNulByte(source_.filename))
    return std::unexpected(base::PathError("open", source_.filename, EINVAL));
  int rc = sqlite3_open_v2(source_.filename.c_str(), &raw, flags, nullptr);
  // Wrapped before rc is checked: SQLite may return a handle even when opening fails, and it must
  // still be closed.
  auto conn = std::make_unique<Conn>(raw, std::chrono::steady_clock::now());
  if (rc != SQLITE_OK) {
    return std::unexpected(std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(raw, source_.busyTimeoutMs);
  std::string setup;
  if (source_.foreignKeys >= 0)
    setup += fmt::format("PRAGMA foreign_keys = {};", source_.foreignKeys);
  if (!source_.journalMode.empty())
    setup += fmt::format("PRAGMA journal_mode = {};", source_.journalMode);
  // Reading the schema version reads the file header: a file that is no database fails here,
  // when the pool connects, rather than at the first statement.
  setup += "PRAGMA schema_version;";
  if (sqlite3_exec(raw, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(conn->ErrorText());
  return conn;
}

bool Pool::expired(const Conn& c) const {
  // Closing a private connection would lose its database, so it does not expire.
  if (lifetimeSeconds_ <= 0 || source_.private_) return false;
  return std::chrono::steady_clock::now() - c.opened() >= std::chrono::seconds(lifetimeSeconds_);
}

std::expected<Lease, std::string> Pool::Acquire() {
  // Waiting for a connection and opening one touch no script value. Parked before the lock is
  // taken, so that the lock is never held by a thread on its way out of the park.
  value::ParkedScope parked;
  // Declared before the lock and so destroyed after it, on the early return as well.
  std::vector<std::unique_ptr<Conn>> stale;  // closed after the lock is let go
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return std::unexpected(std::string(kClosed));
    while (!idle_.empty()) {
      // The most recently returned connection is taken first; the older ones gather at the front,
      // where setLimits trims.
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      if (expired(*c)) {
        --open_;
        stale.push_back(std::move(c));
        continue;
      }
      lock.unlock();
      return Lease(shared_from_this(), std::move(c));
    }
    int64_t limit = source_.private_ ? 1 : maxOpen_;
    // A limit of 0 means unlimited. After a wake-up the loop starts again, because another thread
    // may have taken the connection or the pool may have closed.
    if (limit <= 0 || open_ < limit) break;
    base::BeforeBlocking();
    freed_.wait(lock);
  }
  // The slot is reserved before the lock is released; otherwise several threads could open at once
  // and exceed the limit.
  ++open_;
  lock.unlock();
  stale.clear();
  auto conn = openConn();
  if (!conn) {
    std::lock_guard relock(mu_);
    // A failed open returns its slot and wakes one waiter, which could otherwise sleep on although
    // there is room.
    --open_;
    freed_.notify_one();
    return std::unexpected(conn.error());
  }
  return Lease(shared_from_this(), std::move(*conn));
}

void Pool::giveBack(std::unique_ptr<Conn> conn) {
  std::unique_lock lock(mu_);
  // A private connection is kept even with maxIdle_ at 0. Others are closed when the pool is
  // closed, the idle list is full or their lifetime is over.
  bool keep = !closed_ && (source_.private_ ||
                           (static_cast<int64_t>(idle_.size()) < maxIdle_ && !expired(*conn)));
  if (keep) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
  freed_.notify_one();
  lock.unlock();
  // Does nothing if the connection was kept; otherwise it closes here, without holding up other
  // threads on the lock.
  conn.reset();
}

// With an idle connection at hand no SQL runs; otherwise openConn has to reach and read the
// database.
std::expected<void, std::string> Pool::Ping() {
  auto lease = Acquire();
  if (!lease) return std::unexpected(lease.error());
  return {};
}

std::expected<void, std::string> Pool::Close() {
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Leased connections stay counted and usable; giveBack closes them when it sees closed_.
    open_ -= static_cast<int64_t>(idle_.size());
    idle.swap(idle_);
    // Wakes all waiters so that they return the "database is closed" error.
    freed_.notify_all();
  }
  return {};
}

void Pool::setLimits(std::optional<int64_t> maxOpen, std::optional<int64_t> maxIdle) {
  std::deque<std::unique_ptr<Conn>> surplus;  // closed after the lock is let go
  std::lock_guard lock(mu_);
  if (maxOpen) maxOpen_ = *maxOpen > 0 ? *maxOpen : 0;
  if (maxIdle) maxIdle_ = *maxIdle > 0 ? *maxIdle : 0;
  // The idle limit follows a smaller open limit: 10 idle with 4 open becomes 4. Raising the open
  // limit later does not restore it.
  if (maxOpen_ > 0 && maxIdle_ > maxOpen_) maxIdle_ = maxOpen_;
  if (!source_.private_) {
    while (static_cast<int64_t>(idle_.size()) > maxIdle_) {
      surplus.push_back(std::move(idle_.front()));
      idle_.pop_front();
      --open_;
    }
  }
  // A raised limit may let several waiters go on, so one notification would not be enough.
  freed_.notify_all();
}

void Pool::SetMaxOpenConns(int64_t n) { setLimits(n, std::nullopt); }

void Pool::SetMaxIdleConns(int64_t n) { setLimits(std::nullopt, n); }

// No timer runs: age is checked when a connection is taken or given back, so an idle one can stay
// open past its lifetime. Zero or less turns expiry off.
void Pool::SetConnMaxLifetime(int64_t seconds) {
  std::lock_guard lock(mu_);
  lifetimeSeconds_ = seconds > 0 ? seconds : 0;
}

}  // namespace morvith::stdlib::modules::db
