#include <gtest/gtest.h>

#include "interpreter.h"

namespace romcodec {
namespace {

TEST(parse_hex32, reads_whole_words_only) {
  std::uint32_t value = 0;
  EXPECT_TRUE(parse_hex32("1a2b0", value));
  EXPECT_EQ(value, 0x1a2b0u);
  EXPECT_FALSE(parse_hex32("10z", value));
}

}  // namespace
}  // namespace romcodec
