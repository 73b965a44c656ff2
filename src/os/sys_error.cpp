#include "os/sys_error.hpp"

#include <string.h>

namespace cv::os {

std::string system_error_text(int err) {
  char buf[256];
  // GNU strerror_r: answers either buf or a static text; thread-safe unlike strerror.
  return strerror_r(err, buf, sizeof buf);
}

Error errno_error(int err) { return fail(system_error_text(err)); }

}  // namespace cv::os
