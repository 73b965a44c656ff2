// How the support code reports what went wrong: as a failure of the running test, or, outside
// a test (a benchmark), on standard error.
#pragma once

#include <string>

namespace cv::test {

void report_failure(const std::string& text);

}  // namespace cv::test
