// A CSV reader with the usual rules: "," between fields, fields in double quotes may hold
// separators, line breaks and doubled quotes, CR LF reads as LF, empty lines are skipped, and
// every record must have as many fields as the first.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace morvith::stdlib::modules::config {

using CsvRecord = std::vector<std::string>;

// All records, or the first fault: "record on line 2: wrong number of fields",
// "parse error on line 1, column 4: bare \" in non-quoted-field", ...
std::expected<std::vector<CsvRecord>, std::string> ReadCsv(std::string_view text);

}  // namespace morvith::stdlib::modules::config
