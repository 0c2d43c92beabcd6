// Comma-separated values as RFC 4180 has them: a strict reader (quoted fields with doubled
// quotes and embedded line breaks, CRLF folded to LF, empty lines skipped, an optional comment
// character, a fixed or free field count) and a writer that quotes only where it must.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::base {

struct CsvReadOptions {
  char32_t comma = ',';
  char32_t comment = 0;  // 0: no comment lines
  // > 0: every record has exactly this many fields; 0: as many as the first record; < 0: any.
  int64_t fieldsPerRecord = 0;
};

using CsvRecord = std::vector<std::string>;

// Every record of `text`, or the first fault, e.g. "record on line 2: wrong number of fields",
// "parse error on line 1, column 3: bare \" in non-quoted field" or
// "csv: invalid field or comment delimiter".
std::expected<std::vector<CsvRecord>, std::string> CsvReadAll(std::string_view text,
                                                              const CsvReadOptions& options = {});

// True when the field must be written in quotes to read back unchanged.
bool CsvFieldNeedsQuotes(std::string_view field, char comma = ',');
// Appends one record and its line feed.
void CsvWriteRecord(std::string& out, std::span<const std::string_view> fields, char comma = ',');

}  // namespace morvith::base
