// Default applications of a temporary home for tests of the opener: one script, registered for
// text files, folders and web and mail addresses, that appends each argument it gets to a log.
#pragma once

#include <filesystem>

#include "support/temp_folder.hpp"

namespace cv::test {

void register_logging_handlers(const TempHome& home, const std::filesystem::path& log);

}  // namespace cv::test
