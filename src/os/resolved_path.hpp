// A path with its links resolved.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace cv::os {

// The absolute path with every link and "." or ".." resolved; nothing when the path or a folder
// on its way does not exist or cannot be read.
inline std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

}  // namespace cv::os
