// The system's description of an error number ("No such file or directory").
#pragma once

#include <string>

namespace cv {

std::string system_error_text(int err);

}  // namespace cv
