/*
 * Pins Fnv1a64 to known 64-bit FNV-1a results, so a change of constants or of the
 * xor-then-multiply order fails here.
 */
#include "base/fnv.h"

#include <gtest/gtest.h>

namespace morvith::base {
namespace {

TEST(Fnv, KnownVectors) {
  struct Row {
    const char* in;
    uint64_t want;
  };
  for (const Row& r : {Row{"", 0xcbf29ce484222325ull}, Row{"a", 0xaf63dc4c8601ec8cull},
                       Row{"foobar", 0x85944171f73967e8ull}}) {
    EXPECT_EQ(Fnv1a64(r.in), r.want) << r.in;
  }
}

}  // namespace
}  // namespace morvith::base
