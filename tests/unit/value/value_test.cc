#include "value/value.h"

#include <gtest/gtest.h>

namespace morvith::value {
namespace {

TEST(ValueTest, Placeholder) { EXPECT_EQ(Value::Integer(-7).Inspect(), "-7"); }

}  // namespace
}  // namespace morvith::value
