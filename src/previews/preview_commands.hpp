// The page's preview commands: thumb, preview and preview_prepare, and the ways out to the
// desktop: open_file and reveal_file.
#pragma once

#include <vector>

#include "commands/command_row.hpp"

namespace cv::previews {

std::vector<CommandRow> preview_commands();

}  // namespace cv::previews
