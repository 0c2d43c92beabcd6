#include "base/placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace morvith::base {
namespace {

// The end of the highest mapping whose line in /proc/self/maps ends with `name`.
uintptr_t mappingEnd(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  uintptr_t end = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name))
      continue;
    std::istringstream in(line);
    uintptr_t start = 0, stop = 0;
    char dash = 0;
    in >> std::hex >> start >> dash >> stop;
    if (stop > end) end = stop;
  }
  return end;
}

// Hints that point anywhere else still work, but land the first pages in fresh page tables.
TEST(Placement, HintsSitRightAboveTheStackAndTheLoader) {
  const uintptr_t stackEnd = mappingEnd("[stack]");
  const uintptr_t loaderEnd = mappingEnd("ld-linux-x86-64.so.2");
  ASSERT_NE(stackEnd, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(AboveMainStack()), stackEnd);
  if (loaderEnd != 0) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(AboveLoader()), loaderEnd);
  }
}

}  // namespace
}  // namespace morvith::base
