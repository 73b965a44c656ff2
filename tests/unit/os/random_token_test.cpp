/*
 * Checks that random_token gives 48 lowercase hex digits and that 64 calls give 64 different
 * tokens.
 */
#include "os/random_token.hpp"

#include <gtest/gtest.h>

#include <set>

namespace cv::os {
namespace {

TEST(RandomToken, FortyEightHexDigitsNeverTheSameTwice) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string token = random_token();
    ASSERT_EQ(token.size(), 48u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    // insert reports false for a token already seen.
    EXPECT_TRUE(seen.insert(token).second) << token;
  }
}

}  // namespace
}  // namespace cv::os
