// The reader walks the text line by line (a quoted field may run over several lines) and
// reports faults with the record's first line and the position of the fault, counted from 1.
#include "stdlib/modules/config/csv.h"

#include "stdlib/modules/config/helpers.h"

namespace morvith::stdlib::modules::config {
namespace {

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // One record; false at the end of the text or on a fault (then error_ is set).
  bool Next(CsvRecord& record) {
    std::string_view line;
    for (;;) {
      if (!readLine(line)) return false;
      if (!line.empty() && line != "\n") break;  // empty lines do not count
    }
    record.clear();
    int recordLine = lineNumber_;
    int col = 1;
    for (;;) {
      if (line.empty() || line[0] != '"') {
        size_t comma = line.find(',');
        std::string_view field = line.substr(0, comma);
        if (comma == std::string_view::npos && !field.empty() && field.back() == '\n') {
          field.remove_suffix(1);
        }
        if (size_t quote = field.find('"'); quote != std::string_view::npos) {
          return fail(recordLine, lineNumber_, col + static_cast<int>(quote),
                      "bare \" in non-quoted-field");
        }
        record.emplace_back(field);
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
        col += static_cast<int>(comma) + 1;
        continue;
      }
      // A quoted field, possibly over several lines.
      std::string field;
      line.remove_prefix(1);
      col += 1;
      int fieldLine = lineNumber_;
      bool more = true;
      for (;;) {
        size_t quote = line.find('"');
        if (quote != std::string_view::npos) {
          field.append(line.substr(0, quote));
          line.remove_prefix(quote + 1);
          col += static_cast<int>(quote) + 1;
          if (!line.empty() && line[0] == '"') {  // a doubled quote
            field += '"';
            line.remove_prefix(1);
            col += 1;
          } else if (!line.empty() && line[0] == ',') {  // the field ends, another follows
            line.remove_prefix(1);
            col += 1;
            break;
          } else if (line.empty() || line == "\n") {  // the record ends
            more = false;
            break;
          } else {
            return fail(recordLine, lineNumber_, col - 1,
                        "extraneous or missing \" in quoted-field");
          }
        } else if (!line.empty()) {
          field.append(line);
          col += static_cast<int>(line.size());
          if (!readLine(line)) {
            if (!error_.empty()) return false;
            return fail(recordLine, fieldLine, col, "extraneous or missing \" in quoted-field");
          }
          fieldLine = lineNumber_;
          col = 1;
        } else {
          return fail(recordLine, fieldLine, col, "extraneous or missing \" in quoted-field");
        }
      }
      record.push_back(std::move(field));
      if (!more) break;
    }
    if (fieldsPerRecord_ < 0) {
      fieldsPerRecord_ = static_cast<int>(record.size());
    } else if (static_cast<int>(record.size()) != fieldsPerRecord_) {
      error_ = "record on line " + std::to_string(recordLine) + ": wrong number of fields";
      return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // The next line with its line feed ("\n" for an empty line), CR LF read as LF; a last line
  // without a line feed keeps none. False at the end of the text.
  bool readLine(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    bool lastLine = end == std::string_view::npos;
    if (lastLine) end = text_.size() - 1;
    std::string_view raw = text_.substr(pos_, end - pos_ + 1);
    pos_ = end + 1;
    ++lineNumber_;
    if (lastLine && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() >= 2 && raw[raw.size() - 2] == '\r' && raw.back() == '\n') {
      buffer_.assign(raw.substr(0, raw.size() - 2));
      buffer_ += '\n';
      line = buffer_;
    } else {
      line = raw;
    }
    return true;
  }

  bool fail(int recordLine, int line, int col, std::string_view what) {
    std::string where = "line " + std::to_string(line) + ", column " + std::to_string(col);
    if (recordLine != line) {
      error_ = "record on line " + std::to_string(recordLine) + "; parse error on " + where;
    } else {
      error_ = "parse error on " + where;
    }
    error_ += ": ";
    error_ += what;
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int lineNumber_ = 0;
  int fieldsPerRecord_ = -1;
  std::string buffer_;  // a line whose CR LF was rewritten
  std::string error_;
};

}  // namespace

std::expected<std::vector<CsvRecord>, std::string> ReadCsv(std::string_view text) {
  CsvReader reader(text);
  std::vector<CsvRecord> records;
  CsvRecord record;
  while (reader.Next(record)) records.push_back(record);
  if (!reader.error().empty()) return std::unexpected(reader.error());
  return records;
}

Value ParseCSVBytes(std::string_view bytes) {
  auto records = ReadCsv(bytes);
  if (!records) return ConfigFail("config.ParseCSV: " + records.error());
  std::vector<Value> rows;
  if (!records->empty()) {
    const CsvRecord& header = records->front();
    for (size_t r = 1; r < records->size(); ++r) {
      auto row = NewMap();
      for (size_t k = 0; k < header.size(); ++k) {
        row->SetString(header[k], InferValueType((*records)[r][k]));
      }
      rows.push_back(Value(std::move(row)));
    }
  }
  return Ok(value::MakeArray(std::move(rows)));
}

}  // namespace morvith::stdlib::modules::config
