// The settings commands: settings_get, settings_save and default_download_dir.
#pragma once

#include <vector>

#include "commands/command_row.hpp"

namespace cv::settings {

std::vector<CommandRow> settings_commands();

}  // namespace cv::settings
