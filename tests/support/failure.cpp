/*
 * Gives a nonfatal gtest failure when a test is current, and otherwise one line on standard error.
 */
#include "support/failure.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace cv::test {

void report_failure(const std::string& text) {
  if (::testing::UnitTest::GetInstance()->current_test_info())
    ADD_FAILURE() << text;
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace cv::test
