// Whole reads of small files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace cv::os {

inline constexpr size_t kNoReadLimit = std::numeric_limits<size_t>::max();

// Everything from the descriptor's position to its end; nothing on a read error or when there
// is more than `max_bytes`.
std::optional<std::string> read_to_end(int fd, size_t max_bytes = kNoReadLimit);

// The whole content of a regular file; nothing for a pipe, device or folder (which could
// block the read or never end), for a file longer than `max_bytes` (refused by its length
// before anything is read, and again while it is read should it grow) or on an error.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             size_t max_bytes = kNoReadLimit);

}  // namespace cv::os
