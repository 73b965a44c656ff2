// The page's commands on pins, the trash and the service's background jobs.
#pragma once

#include <vector>

#include "commands/command_row.hpp"

namespace cv::service {

std::vector<CommandRow> library_commands();

}  // namespace cv::service
