// The CSV reader works line by line: a record is one line unless a quoted field carries line
// breaks, in which case it takes further lines until the field closes.
#include "base/csv.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace morvith::base {
namespace {

// Reads delimited text into records and writes records back. CsvReadAll runs a Reader, whose
// readAll calls readRecord until the input ends; readRecord takes lines from LineReader and cuts
// them at the delimiter. A fault travels up as a nonempty string, and the first one ends the read
// and drops the records gathered so far. Line position and expected field count carry over between
// records. Writing is separate: CsvWriteRecord asks CsvFieldNeedsQuotes about each field and keeps
// no state.
constexpr std::string_view kBareQuote = "bare \" in non-quoted field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted field";
constexpr std::string_view kFieldCount = "wrong number of fields";

// Rejects the characters that already have a meaning in the syntax. A comment character of 0 means
// none, so the caller skips this test for it.
bool validDelimiter(char32_t r) {
  return r != 0 && r != '"' && r != '\r' && r != '\n' && ValidRune(r) && r != kRuneError;
}

// One line without its line end; `newline` tells whether a line feed ended it.
struct Line {
  std::string_view text;
  bool newline = false;
};

// Hands out views into the input without copying, so the input must outlive each Line. number() is
// the one-based number of the line last returned.
class LineReader {
 public:
  explicit LineReader(std::string_view input) : input_(input) {}

  // False at the end of the input. A CR before the LF is dropped, and so is a CR that ends the
  // input.
  bool next(Line& line) {
    ++number_;
    if (pos_ >= input_.size()) return false;
    size_t nl = input_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      line.text = input_.substr(pos_);
      line.newline = false;
      pos_ = input_.size();
    } else {
      line.text = input_.substr(pos_, nl - pos_);
      line.newline = true;
      pos_ = nl + 1;
    }
    // Only one CR goes: "a\r\r\n" leaves "a\r". A line of just CR LF becomes empty and is skipped
    // between records.
    if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    return true;
  }
  int64_t number() const { return number_; }

 private:
  std::string_view input_;
  size_t pos_ = 0;
  int64_t number_ = 0;
};

class Reader {
 public:
  Reader(std::string_view text, const CsvReadOptions& options)
      : lines_(text), options_(options), fieldsPerRecord_(options.fieldsPerRecord) {
    // The delimiter is kept as encoded bytes, since it may take several; searches and advances use
    // comma_.size() for that reason.
    AppendRune(comma_, options.comma);
  }

  std::expected<std::vector<CsvRecord>, std::string> readAll() {
    std::vector<CsvRecord> records;
    for (;;) {
      // Tested ahead of the first read, so bad options fail even on empty input.
      if (options_.comma == options_.comment || !validDelimiter(options_.comma) ||
          (options_.comment != 0 && !validDelimiter(options_.comment))) {
        return std::unexpected("csv: invalid field or comment delimiter");
      }
      CsvRecord record;
      bool end = false;
      if (auto err = readRecord(record, end); !err.empty()) return std::unexpected(err);
      // Must come before the push, or the empty record left at the end of input would be stored.
      if (end) return records;
      records.push_back(std::move(record));
    }
  }

 private:
  static std::string parseError(int64_t start, int64_t line, int64_t column,
                                std::string_view what) {
    std::string s;
    if (start != line) s = "record on line " + std::to_string(start) + "; ";
    s +=
        "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    s += what;
    return s;
  }

  // Reads the next record into `record`; sets `end` at the end of the input. Returns the fault,
  // or an empty string.
  std::string readRecord(CsvRecord& record, bool& end) {
    Line line;
    for (;;) {
      if (!lines_.next(line)) {
        end = true;
        return {};
      }
      // Looked at only where a record starts, so a line inside a quoted field may begin with the
      // comment character and still be data.
      if (options_.comment != 0 && !line.text.empty() &&
          DecodeRune(line.text).rune == options_.comment) {
        continue;
      }
      if (line.text.empty()) continue;  // empty line
      break;
    }
    const int64_t recordLine = lines_.number();
    int64_t lineNo = recordLine;
    int64_t column = 1;
    std::string_view rest = line.text;
    for (;;) {
      // An empty rest after a delimiter is a last, empty field: "a," gives "a" and "".
      if (rest.empty() || rest[0] != '"') {
        size_t i = rest.find(comma_);
        std::string_view field = rest.substr(0, i);
        if (size_t q = field.find('"'); q != std::string_view::npos) {
          return parseError(recordLine, lineNo, column + static_cast<int64_t>(q), kBareQuote);
        }
        record.emplace_back(field);
        if (i == std::string_view::npos) break;
        rest.remove_prefix(i + comma_.size());
        column += static_cast<int64_t>(i + comma_.size());
        continue;
      }
      // Quoted field.
      std::string value;
      rest.remove_prefix(1);
      column += 1;
      bool fieldDone = false;
      bool recordDone = false;
      while (!fieldDone) {
        size_t i = rest.find('"');
        if (i != std::string_view::npos) {
          value.append(rest.substr(0, i));
          rest.remove_prefix(i + 1);
          column += static_cast<int64_t>(i + 1);
          // A doubled quote has to be tested first, as it does not close the field. For "a""b",c
          // the value grows to a"b before the quote ahead of the comma closes it.
          if (!rest.empty() && rest[0] == '"') {
            value += '"';
            rest.remove_prefix(1);
            column += 1;
          } else if (rest.starts_with(comma_)) {
            rest.remove_prefix(comma_.size());
            column += static_cast<int64_t>(comma_.size());
            // Only the field is done, even if nothing follows the delimiter; the outer loop then
            // adds the empty last field.
            fieldDone = true;
          } else if (rest.empty()) {
            fieldDone = recordDone = true;
          } else {
            // column has already moved past the quote, so one is taken off to point at it: "a"b
            // reports column 3.
            return parseError(recordLine, lineNo, column - 1, kQuote);
          }
        } else if (!rest.empty() || line.newline) {
          // The field goes on past the line end.
          value.append(rest);
          if (line.newline) value += '\n';
          column += static_cast<int64_t>(rest.size() + (line.newline ? 1 : 0));
          if (lines_.next(line) && (!line.text.empty() || line.newline)) {
            ++lineNo;
            column = 1;
            rest = line.text;
          } else {
            rest = {};
            // Together with the empty rest this leads the next round to the error below. If
            // newline stayed true, the branch above would be taken forever, adding a line feed
            // each time.
            line.newline = false;
          }
        } else {
          // The input ended inside the quotes.
          return parseError(recordLine, lineNo, column, kQuote);
        }
      }
      record.push_back(std::move(value));
      if (recordDone) break;
    }
    if (fieldsPerRecord_ > 0) {
      if (static_cast<int64_t>(record.size()) != fieldsPerRecord_) {
        return "record on line " + std::to_string(recordLine) + ": " + std::string(kFieldCount);
      }
    } else if (fieldsPerRecord_ == 0) {
      // The first record fixes the count for the rest. It has at least one field, so the value is
      // positive and this branch runs once; a negative setting passes both tests and checks
      // nothing.
      fieldsPerRecord_ = static_cast<int64_t>(record.size());
    }
    return {};
  }

  LineReader lines_;
  CsvReadOptions options_;
  std::string comma_;
  int64_t fieldsPerRecord_;
};

}  // namespace

std::expected<std::vector<CsvRecord>, std::string> CsvReadAll(std::string_view text,
                                                              const CsvReadOptions& options) {
  return Reader(text, options).readAll();
}

// Takes a one-byte delimiter, unlike the reader, whose delimiter may be any accepted rune.
bool CsvFieldNeedsQuotes(std::string_view field, char comma) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  for (char c : field) {
    if (c == '\n' || c == '\r' || c == '"' || c == comma) return true;
  }
  // Only the first rune counts as a reason here: " a" is quoted, "a " is not.
  return IsSpace(DecodeRune(field).rune);
}

void CsvWriteRecord(std::string& out, std::span<const std::string_view> fields, char comma) {
  for (size_t n = 0; n < fields.size(); ++n) {
    if (n > 0) out += comma;
    std::string_view field = fields[n];
    if (!CsvFieldNeedsQuotes(field, comma)) {
      out.append(field);
      continue;
    }
    out += '"';
    for (char c : field) {
      // Doubles an inner quote, so a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

}  // namespace morvith::base
