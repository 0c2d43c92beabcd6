// CSV text into an Array of Maps: the first record names the fields, every later record
// becomes one Map of typed cells.
#include "base/csv.h"
#include "stdlib/modules/config/helpers.h"

namespace morvith::stdlib::modules::config {

Value ParseCSVBytes(std::string_view bytes) {
  auto records = base::CsvReadAll(bytes);
  if (!records) return ConfigFail("config.ParseCSV: " + records.error());
  std::vector<Value> rows;
  if (!records->empty()) {
    const base::CsvRecord& header = records->front();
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
