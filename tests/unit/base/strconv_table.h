// Reader for the reference tables in MORVITH_TEST_DATA: tab-separated rows, '#' comment lines,
// fields in double quotes written as Go-quoted strings.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/strconv.h"

namespace morvith::base::testing {

inline std::vector<std::vector<std::string>> readTable(const std::string& name) {
  std::ifstream in(std::string(MORVITH_TEST_DATA) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
      size_t tab = line.find('\t', start);
      std::string f =
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      // "s:" prefixes a quoted string argument in the format tables.
      size_t q = f.rfind("s:\"", 0) == 0 ? 2 : 0;
      if (f.size() > q && f[q] == '"') {
        auto u = Unquote(std::string_view(f).substr(q));
        EXPECT_TRUE(u.has_value()) << name << ": " << line;
        f = f.substr(0, q) + u.value_or("");
      }
      fields.push_back(std::move(f));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(fields));
  }
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

}  // namespace morvith::base::testing
