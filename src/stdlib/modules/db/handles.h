// The records behind the db module's handles (connection, transaction, statement result), the
// lookups that turn handle arguments back into records, and the conversions of values between
// scripts and SQL.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "stdlib/library.h"
#include "stdlib/modules/db/pool.h"
#include "stdlib/modules/db/statement.h"
#include "value/external_resource.h"

namespace morvith::stdlib::modules::db {

struct DBConnection {
  std::shared_ptr<Pool> db;
};

// One open transaction, pinned to one connection of its pool until Commit or Rollback. Calls
// from several tasks take turns on `mu`.
struct DBTransaction {
  std::mutex mu;
  Lease conn;  // empty once the transaction has ended
  ~DBTransaction();
};

struct DBResult {
  ExecResult result;
};

inline constexpr std::string_view kConnectionType = "DBConnection";
inline constexpr std::string_view kTransactionType = "DBTransaction";
inline constexpr std::string_view kResultType = "DBResult";
inline constexpr std::string_view kTxDone =
    "sql: transaction has already been committed or rolled back";

// Wraps a new record in an ExternalResource of its resource type.
Value NewConnectionHandle(std::shared_ptr<Pool> pool);
Value NewTransactionHandle(Lease conn);
Value NewResultHandle(const ExecResult& result);

// The record behind a handle: the record, or the failure result to hand back unchanged.
template <class T>
struct Lookup {
  T* record = nullptr;
  Value failure;
};
// "expected database connection" / "invalid connection object"
Lookup<DBConnection> GetConnection(const Value& v);
// "expected database transaction" / "invalid transaction object"
Lookup<DBTransaction> GetTransaction(const Value& v);
// The record when `v` is a handle of exactly this resource type holding such a record, else
// nullptr; `sameType` tells the two failures apart.
DBConnection* ConnectionRecord(const Value& v, bool* sameType);
DBResult* ResultRecord(const Value& v, bool* sameType);

// (None, Error message): the failure tuple of this module.
Value DbFail(std::string message);

// ---- Messages ------------------------------------------------------------------------------

// "db.Open: expected 2 arguments (driver, dsn), got 1"
std::string CountMessage(std::string_view fn, std::string_view expected, std::string_view params,
                         size_t got);
// "db.Open: driver must be a string, got INTEGER"; `kind` carries its article ("a string").
std::string KindMessage(std::string_view fn, std::string_view param, std::string_view kind,
                        const Value& got);

// ---- Conversions ---------------------------------------------------------------------------

// Script value to parameter: Booleans, None, numbers and Strings as themselves (a String's bytes
// are bound in place: the argument must outlive the run), anything else as its printed form.
void AddParam(Params& params, const Value& v);
void AddParams(Params& params, std::span<const Value> values);
// A parameter turned back into a script value.
Value ParamValue(const Param& p);

// Reads every row into a new Map from column name to value.
class MapRows : public RowSink {
 public:
  explicit MapRows(bool firstOnly = false) : firstOnly_(firstOnly) {}
  void Begin(sqlite3_stmt* stmt) override;
  std::expected<void, std::string> Row(sqlite3_stmt* stmt) override;
  bool Full() const override { return firstOnly_ && !rows_.empty(); }
  std::vector<Value>& rows() noexcept { return rows_; }

 private:
  enum class ColumnKind : uint8_t { kPlain, kBoolean, kTime };
  bool firstOnly_;
  std::vector<Value> names_;
  std::vector<ColumnKind> kinds_;
  std::vector<Value> rows_;
};

// The text of a time read from a date column, as "2006-01-02 15:04:05.999999999 -0700 MST";
// nullopt when the text is no time.
std::optional<std::string> TimeTextFromColumn(std::string_view text);
std::string TimeTextFromUnix(int64_t value);

// ---- Running statements for the builtins ---------------------------------------------------

// Runs a query on the pool (or on a transaction's connection when `tx` is given) and gives the
// rows; errors carry the layer's text.
std::expected<std::vector<Value>, std::string> QueryRows(DBConnection* c, DBTransaction* tx,
                                                         std::string_view sql, const Params& params,
                                                         bool firstOnly = false);
// Runs a query on the pool that gives one row and reads its first column as an integer.
std::expected<int64_t, std::string> QueryInt(DBConnection* c, std::string_view sql,
                                             const Params& params);
std::expected<ExecResult, std::string> ExecOn(DBConnection* c, DBTransaction* tx,
                                              std::string_view sql, const Params& params);

}  // namespace morvith::stdlib::modules::db
