// The page's mount commands: mount_start, mount_stop and mount_status.
#pragma once

#include <vector>

#include "commands/command_row.hpp"

namespace cv::mount {

std::vector<CommandRow> mount_commands();

}  // namespace cv::mount
