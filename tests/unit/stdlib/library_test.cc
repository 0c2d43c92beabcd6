#include "stdlib/library.h"

#include <gtest/gtest.h>

namespace morvith::stdlib {
namespace {

TEST(LibraryTest, Placeholder) { EXPECT_EQ(Ok(Value::Integer(1)).Inspect(), "(1, None)"); }

}  // namespace
}  // namespace morvith::stdlib
