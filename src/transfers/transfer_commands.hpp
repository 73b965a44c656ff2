// The page's transfer commands: upload and download, with their events through the shell.
#pragma once

#include <vector>

#include "commands/command_row.hpp"

namespace cv::transfers {

std::vector<CommandRow> transfer_commands();

}  // namespace cv::transfers
