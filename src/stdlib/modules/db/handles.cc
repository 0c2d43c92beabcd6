// Handle records, handle lookups, value conversions and row reading.
#include "stdlib/modules/db/handles.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

#include "base/timefmt.h"

namespace morvith::stdlib::modules::db {
namespace {

// Each record kind is made with a deleter type of its own, so a handle's host is recognised by
// its deleter rather than trusted by its resource type.
template <class T>
struct Deleter {
  // The cast back to T is what runs the record's real destructor, since the handle's
  // shared_ptr<void> knows no type. For DBTransaction that destructor also ends an open
  // transaction.
  void operator()(void* p) const { delete static_cast<T*>(p); }
};

template <class T>
Value wrap(std::string_view type, T* record) {
  // The shared_ptr owns the record from here on, so a failure while building the resource still
  // deletes it.
  std::shared_ptr<void> host(record, Deleter<T>{});
  return Value(value::MakeRef<value::ExternalResource>(std::string(type), std::move(host)));
}

// Always sets `sameType`, and returns nullptr in two cases: the value isn't a resource of type
// `type` (false), or it is one but its host was not made by wrap<T> (true). Callers turn these
// into different messages.
template <class T>
T* record(const Value& v, std::string_view type, bool* sameType) {
  const auto* r = v.as<value::ExternalResource>();
  *sameType = r && r->ResourceType() == type;
  // get_deleter gives null unless the host was created with exactly Deleter<T>, so HostAs<T> below
  // is reached only for a pointer that really is a T.
  if (!*sameType || !std::get_deleter<Deleter<T>>(r->Host())) return nullptr;
  return r->HostAs<T>();
}

// ---- Times of date columns ------------------------------------------------------------------

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  // Exactly `min`..`max` digits.
  std::optional<int64_t> digits(size_t min, size_t max) {
    size_t start = i_;
    int64_t v = 0;
    // The cast to unsigned char is needed because isdigit is undefined for negative char values,
    // which bytes above 127 can be. Stopping at `max` leaves further digits unread: digits(2, 2)
    // on "123" gives 12, and the caller's next eat then meets '3'.
    while (i_ < s_.size() && i_ - start < max && std::isdigit(static_cast<unsigned char>(s_[i_])))
      v = v * 10 + (s_[i_++] - '0');
    if (i_ - start < min) return std::nullopt;
    return v;
  }
  // A fraction's digits as nanoseconds (any count, the first nine kept).
  std::optional<int> fraction() {
    size_t start = i_;
    // The first digit is worth 100000000 ns and each later one a tenth of that, so "25" gives
    // 200000000 + 50000000 = 250000000. After nine digits the integer division brings `scale` to
    // 0, so further digits are consumed but add nothing.
    int ns = 0, scale = 100000000;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      ns += (s_[i_++] - '0') * scale;
      scale /= 10;
    }
    if (i_ == start) return std::nullopt;
    return ns;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; the caller checks the range first.
int daysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Text and integer columns both end here, so scripts see one form of time whichever way the
// database stored it.
std::string timeText(const base::CivilTime& t) {
  return base::FormatTime("2006-01-02 15:04:05.999999999 -0700 MST", t);
}

}  // namespace

// Accepts a date, optionally followed by ' ' or 'T' and hours:minutes, optional seconds with an
// optional fraction, and an optional "+hh:mm" offset after seconds; a final 'Z' means UTC.
std::optional<std::string> TimeTextFromColumn(std::string_view text) {
  // The 'Z' goes before the scan starts, so the grammar below need not know it; with no offset
  // read, the time then ends up as UTC.
  if (text.ends_with('Z')) text.remove_suffix(1);
  Scanner s(text);
  base::CivilTime t;
  auto year = s.digits(4, 4);
  if (!year || !s.eat('-')) return std::nullopt;
  auto month = s.digits(2, 2);
  if (!month || !s.eat('-')) return std::nullopt;
  auto day = s.digits(2, 2);
  // The order of the tests matters: daysIn runs only once `month` is known to be valid.
  // "2023-02-29" fails here, "2024-02-29" passes.
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > daysIn(*year, int(*month)))
    return std::nullopt;
  t.year = *year;
  t.month = static_cast<int>(*month);
  t.day = static_cast<int>(*day);
  if (!s.done()) {
    if (!s.eat(' ') && !s.eat('T')) return std::nullopt;
    // One digit is enough for the hour, so "9:05" is accepted, while minutes and seconds need two.
    auto hour = s.digits(1, 2);
    if (!hour || *hour > 23 || !s.eat(':')) return std::nullopt;
    auto minute = s.digits(2, 2);
    if (!minute || *minute > 59) return std::nullopt;
    t.hour = static_cast<int>(*hour);
    t.minute = static_cast<int>(*minute);
    if (s.eat(':')) {
      auto second = s.digits(2, 2);
      if (!second || *second > 59) return std::nullopt;
      t.second = static_cast<int>(*second);
      if (s.peek('.') || s.peek(',')) {
        // The short circuit consumes a single separator, either '.' or ','. At least one digit
        // must follow, so "12:00:00." is no time.
        s.eat('.') || s.eat(',');
        auto ns = s.fraction();
        if (!ns) return std::nullopt;
        t.nanosecond = *ns;
      }
      if (s.peek('+') || s.peek('-')) {
        // Exactly one sign is consumed: when eat('-') fails, the comma expression eats the '+' and
        // yields 1.
        int sign = s.eat('-') ? -1 : (s.eat('+'), 1);
        auto oh = s.digits(2, 2);
        if (!oh || !s.eat(':')) return std::nullopt;
        auto om = s.digits(2, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds, "-05:30" gives -19800.
        t.offsetSeconds = sign * static_cast<int>(*oh * 3600 + *om * 60);
      }
    }
    // Anything left over makes the whole text no time. This also turns down an offset straight
    // after the minutes, as in "12:00+02:00", because offsets are looked for only after seconds.
    if (!s.done()) return std::nullopt;
  }
  // An offset of zero reads as UTC; any other keeps its numeric offset as the zone's name.
  if (t.offsetSeconds == 0) t.zoneName = "UTC";
  return timeText(t);
}

// Whole seconds since 1970, or milliseconds when the number is too large for seconds.
std::string TimeTextFromUnix(int64_t v) {
  int64_t seconds = v, nanos = 0;
  // Exactly 1000000000000 still counts as seconds; only values beyond it, in either direction, are
  // milliseconds.
  if (v > 1000000000000 || v < -1000000000000) {
    seconds = v / 1000;
    nanos = (v % 1000) * 1000000;
    // Division truncates toward zero, so a negative value can leave a negative remainder, which is
    // moved into range by borrowing a second. For -1500000000001, `seconds` is -1500000000 and
    // `nanos` -1000000; they become -1500000001 and 999000000, the same instant.
    if (nanos < 0) {
      nanos += 1000000000;
      --seconds;
    }
  }
  return timeText(base::CivilFromUnix(seconds, static_cast<int>(nanos), 0, "UTC"));
}

DBTransaction::~DBTransaction() {
  // A transaction nobody can reach any more is rolled back, so that its connection does not
  // hold its locks for the rest of the run.
  if (conn) sqlite3_exec(conn.conn().handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Value NewConnectionHandle(std::shared_ptr<Pool> pool) {
  return wrap(kConnectionType, new DBConnection{std::move(pool)});
}

Value NewTransactionHandle(Lease conn) {
  // The lease moves into the record, so the transaction's connection now lives as long as the
  // handle does, unless the transaction ends earlier and empties `conn`.
  auto* tx = new DBTransaction();
  tx->conn = std::move(conn);
  return wrap(kTransactionType, tx);
}

Value NewResultHandle(const ExecResult& result) { return wrap(kResultType, new DBResult{result}); }

DBConnection* ConnectionRecord(const Value& v, bool* sameType) {
  return record<DBConnection>(v, kConnectionType, sameType);
}

DBResult* ResultRecord(const Value& v, bool* sameType) {
  return record<DBResult>(v, kResultType, sameType);
}

Value DbFail(std::string message) { return FailWith(value::MakeError(std::move(message))); }

Lookup<DBConnection> GetConnection(const Value& v) {
  bool sameType;
  DBConnection* c = ConnectionRecord(v, &sameType);
  if (!sameType) return {nullptr, DbFail("expected database connection")};
  if (!c) return {nullptr, DbFail("invalid connection object")};
  return {c, {}};
}

Lookup<DBTransaction> GetTransaction(const Value& v) {
  bool sameType;
  DBTransaction* tx = record<DBTransaction>(v, kTransactionType, &sameType);
  if (!sameType) return {nullptr, DbFail("expected database transaction")};
  if (!tx) return {nullptr, DbFail("invalid transaction object")};
  return {tx, {}};
}

std::string CountMessage(std::string_view fn, std::string_view expected, std::string_view params,
                         size_t got) {
  return fmt::format("{}: expected {} ({}), got {}", fn, expected, params, got);
}

std::string KindMessage(std::string_view fn, std::string_view param, std::string_view kind,
                        const Value& got) {
  return fmt::format("{}: {} must be {}, got {}", fn, param, kind, got.Type());
}

void AddParam(Params& params, const Value& v) {
  switch (v.tag()) {
    case Value::Tag::kNull:
      params.Null();
      return;
    case Value::Tag::kBoolean:
      params.Boolean(v.asBoolean());
      return;
    case Value::Tag::kInteger:
      params.Integer(v.asInteger());
      return;
    case Value::Tag::kFloat:
      params.Float(v.asFloat());
      return;
    default:
      break;
  }
  // Strings have no tag case of their own in the switch and are recognised here by type.
  if (const auto* s = v.as<value::String>()) {
    params.TextView(s->view());
  } else {
    // Inspect's result is a temporary that is gone after this statement, so it goes through Text
    // and not through TextView, which binds bytes in place.
    params.Text(v.Inspect());
  }
}

void AddParams(Params& params, std::span<const Value> values) {
  for (const Value& v : values) AddParam(params, v);
}

Value ParamValue(const Param& p) {
  switch (p.kind) {
    case Param::Kind::kNull:
      return value::NullValue;
    case Param::Kind::kBoolean:
      // Booleans share the integer field `i`, with nonzero meaning true.
      return Value::Boolean(p.i != 0);
    case Param::Kind::kInteger:
      return Value::Integer(p.i);
    case Param::Kind::kFloat:
      return Value::Float(p.f);
    case Param::Kind::kText:
      return value::MakeString(p.text);
  }
  return value::NullValue;
}

// Starts a result set: forgets what an earlier one left and fixes the name and kind of each column
// once, so that Row need not ask again for every row. `names_` and `kinds_` stay the same length,
// as Row indexes both with one counter.
void MapRows::Begin(sqlite3_stmt* stmt) {
  int n = sqlite3_column_count(stmt);
  names_.clear();
  kinds_.clear();
  rows_.clear();
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names_.push_back(value::MakeString(name ? name : ""));
    std::string decl;
    // SQLite gives a declared type only for a result column that comes straight from a table
    // column. An expression such as count(*) has none, so `decl` stays empty and the column is
    // plain.
    if (const char* d = sqlite3_column_decltype(stmt, i)) decl = d;
    for (char& c : decl) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ColumnKind kind = ColumnKind::kPlain;
    // The lowercased type must match as a whole: "BOOLEAN" and "DateTime" are recognised,
    // "timestamp(6)" is not and reads as plain.
    if (decl == "boolean") kind = ColumnKind::kBoolean;
    if (decl == "date" || decl == "datetime" || decl == "timestamp") kind = ColumnKind::kTime;
    kinds_.push_back(kind);
  }
}

std::expected<void, std::string> MapRows::Row(sqlite3_stmt* stmt) {
  auto row = value::MakeRef<value::Map>();
  for (size_t i = 0; i < names_.size(); ++i) {
    int col = static_cast<int>(i);
    Value v;
    // The switch goes by the type of the stored value, not the declared one, since SQLite lets
    // each row hold a different type in the same column. The declared kind only refines integers
    // and text; a float in a date column stays a float.
    switch (sqlite3_column_type(stmt, col)) {
      case SQLITE_INTEGER: {
        int64_t n = sqlite3_column_int64(stmt, col);
        if (kinds_[i] == ColumnKind::kBoolean) {
          // Only positive numbers are true: 1 gives true, 0 and -1 give false.
          v = Value::Boolean(n > 0);
        } else if (kinds_[i] == ColumnKind::kTime) {
          v = value::MakeString(TimeTextFromUnix(n));
        } else {
          v = Value::Integer(n);
        }
        break;
      }
      case SQLITE_FLOAT:
        v = Value::Float(sqlite3_column_double(stmt, col));
        break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        // The length is asked for after sqlite3_column_text, the order SQLite wants, since
        // fetching the text may convert the value. Taking the length from SQLite also keeps text
        // with embedded zero bytes whole.
        std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
        std::optional<std::string> time;
        if (kinds_[i] == ColumnKind::kTime) time = TimeTextFromColumn(text);
        // Text in a date column that doesn't parse as a time is passed on as it is rather than
        // failing the query.
        v = value::MakeString(time ? std::string_view(*time) : text);
        break;
      }
      case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(stmt, col);
        size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
        // SQLite returns a null pointer for a blob of length zero, which becomes an empty string
        // here.
        v = value::MakeString(std::string_view(static_cast<const char*>(p), p ? n : 0));
        break;
      }
      // SQL NULL ends up here and leaves `v` default-constructed, so the column still gets its
      // entry in the map.
      default:
        break;
    }
    row->Store(names_[i], std::move(v));
  }
  rows_.push_back(Value(std::move(row)));
  return {};
}

std::expected<std::vector<Value>, std::string> QueryRows(DBConnection* c, DBTransaction* tx,
                                                         std::string_view sql, const Params& params,
                                                         bool firstOnly) {
  MapRows rows(firstOnly);
  // With `tx` given, `c` is not touched. The lock is held until all rows have been read, so
  // another task's call can't use the same connection in between, and the check for an ended
  // transaction has to come after it.
  if (tx) {
    std::lock_guard lock(tx->mu);
    if (!tx->conn) return std::unexpected(std::string(kTxDone));
    if (auto r = QueryText(tx->conn.conn(), sql, params, rows); !r)
      return std::unexpected(r.error());
    // rows() returns a reference, so the explicit move is what keeps the vector from being copied
    // out of the local sink.
    return std::move(rows.rows());
  }
  // The lease is a local that lasts until the function returns, which keeps the connection
  // reserved while the statement runs.
  auto lease = c->db->Acquire();
  if (!lease) return std::unexpected(lease.error());
  if (auto r = QueryText(lease->conn(), sql, params, rows); !r) return std::unexpected(r.error());
  return std::move(rows.rows());
}

namespace {

class FirstInteger : public RowSink {
 public:
  void Begin(sqlite3_stmt*) override { found = false; }
  std::expected<void, std::string> Row(sqlite3_stmt* stmt) override {
    // This test comes before the read because sqlite3_column_int64 would turn NULL into 0. SUM
    // over an empty table, for example, gives one row holding NULL and so ends in this error.
    if (sqlite3_column_type(stmt, 0) == SQLITE_NULL)
      return std::unexpected(std::string("sql: converting NULL to int64 is unsupported"));
    value = sqlite3_column_int64(stmt, 0);
    found = true;
    return {};
  }
  // Counts as full once a row has been read, so one row is all this sink asks for.
  bool Full() const override { return found; }
  bool found = false;
  int64_t value = 0;
};

}  // namespace

std::expected<int64_t, std::string> QueryInt(DBConnection* c, std::string_view sql,
                                             const Params& params) {
  auto lease = c->db->Acquire();
  if (!lease) return std::unexpected(lease.error());
  FirstInteger first;
  if (auto r = QueryText(lease->conn(), sql, params, first); !r) return std::unexpected(r.error());
  // A query without rows is an error, not 0; `value` has meaning only when `found` is set.
  if (!first.found) return std::unexpected(std::string("sql: no rows in result set"));
  return first.value;
}

std::expected<ExecResult, std::string> ExecOn(DBConnection* c, DBTransaction* tx,
                                              std::string_view sql, const Params& params) {
  // Follows the same rule as QueryRows: a transaction's own connection under its lock, otherwise
  // one leased from the pool for this single statement. Two calls without `tx` may therefore run
  // on different connections.
  if (tx) {
    std::lock_guard lock(tx->mu);
    if (!tx->conn) return std::unexpected(std::string(kTxDone));
    return ExecText(tx->conn.conn(), sql, params);
  }
  auto lease = c->db->Acquire();
  if (!lease) return std::unexpected(lease.error());
  return ExecText(lease->conn(), sql, params);
}

}  // namespace morvith::stdlib::modules::db
