// The page's commands around the session: the three sign-ins, the restore at start, the
// sign-out and the usage meter.
#pragma once

#include <vector>

#include "commands/command_row.hpp"

namespace cv::service {

std::vector<CommandRow> session_commands();

}  // namespace cv::service
