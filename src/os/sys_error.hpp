// The system's description of an error number ("No such file or directory").
#pragma once

#include <string>

#include "util/result.hpp"

namespace cv::os {

std::string system_error_text(int err);
// The same description as a failed result.
Error errno_error(int err);

}  // namespace cv::os
