// Running SQL texts on one connection: positional "?" parameters, texts of several statements
// (each takes the next parameters it needs), statement outcomes and row reading.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "stdlib/modules/db/pool.h"

namespace morvith::stdlib::modules::db {

// One bound parameter. Text points into a String the caller keeps alive, or into `owned`.
struct Param {
  enum class Kind : uint8_t { kNull, kBoolean, kInteger, kFloat, kText };
  Kind kind = Kind::kNull;
  int64_t i = 0;
  double f = 0;
  std::string_view text;
};

class Params {
 public:
  void Null() { items_.push_back({}); }
  void Boolean(bool b) { items_.push_back({Param::Kind::kBoolean, b ? 1 : 0, 0, {}}); }
  void Integer(int64_t i) { items_.push_back({Param::Kind::kInteger, i, 0, {}}); }
  void Float(double f) { items_.push_back({Param::Kind::kFloat, 0, f, {}}); }
  // The bytes must outlive the run.
  void TextView(std::string_view s) { items_.push_back({Param::Kind::kText, 0, 0, s}); }
  void Text(std::string s) { TextView(owned_.emplace_back(std::move(s))); }
  void Append(const Params& other);

  size_t size() const noexcept { return items_.size(); }
  const Param& operator[](size_t i) const noexcept { return items_[i]; }
  const std::vector<Param>& items() const noexcept { return items_; }

 private:
  std::vector<Param> items_;
  std::deque<std::string> owned_;  // a deque keeps the views into it valid as it grows
};

struct ExecResult {
  int64_t lastInsertId = 0;
  int64_t rowsAffected = 0;
};

// Receives the rows of a query. A text of several statements reports the rows of its last
// statement that gives columns: Begin() starts each such statement anew.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Begin(sqlite3_stmt* stmt) = 0;
  // Called per row; an error text stops the run with that text.
  virtual std::expected<void, std::string> Row(sqlite3_stmt* stmt) = 0;
  // Stops the run after this row (QueryRow needs only the first).
  virtual bool Full() const { return false; }
};

// Runs every statement of the text in turn.
std::expected<ExecResult, std::string> ExecText(Conn& conn, std::string_view sql,
                                                const Params& params);
// The same, reading the rows of the statements that give columns into `sink`.
std::expected<void, std::string> QueryText(Conn& conn, std::string_view sql, const Params& params,
                                           RowSink& sink);

}  // namespace morvith::stdlib::modules::db
