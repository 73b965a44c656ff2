// Whole reads of small files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cv::os {

// Everything from the descriptor's position to its end; nothing on a read error.
std::optional<std::string> read_to_end(int fd);

// The whole content of a regular file; nothing for a pipe, device or folder (which could
// block the read or never end) or on an error.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace cv::os
