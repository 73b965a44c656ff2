// Reading the local files of an upload.
#pragma once

#include <cstddef>
#include <filesystem>

#include "os/unique_fd.hpp"
#include "util/result.hpp"

namespace cv::transfers {

inline constexpr const char* kNotRegularFileText = "通常のファイルではありません";
inline constexpr const char* kFileChangedText = "アップロード中にファイルの長さが変わりました";

// Opens a regular file for reading. Anything else (a pipe, a device) fails with
// kNotRegularFileText before it could block. Error: the system's description.
Result<os::UniqueFd> open_regular_file(const std::filesystem::path& path);

// Reads into the buffer until it is full or the file ends; the number of bytes read.
Result<size_t> read_up_to(int fd, char* buffer, size_t length);

}  // namespace cv::transfers
