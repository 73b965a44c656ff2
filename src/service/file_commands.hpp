// The page's commands on the remote folder tree: list, search, mkdir, rename, delete.
#pragma once

#include <vector>

#include "commands/command_row.hpp"

namespace cv::service {

std::vector<CommandRow> file_commands();

}  // namespace cv::service
