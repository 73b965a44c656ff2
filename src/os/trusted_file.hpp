// Opening a file that no one but the user and root can change or swap: the file itself and
// every folder its path passes through.
#pragma once

#include <filesystem>

#include "os/unique_fd.hpp"
#include "util/result.hpp"

namespace cv::os {

// Opens the file at `path` (relative to the working folder unless absolute) as an O_PATH
// descriptor, following links. Every folder the name is looked up in, from / down to the
// file's own folder and the folder of each link on the way, must be owned by the user or root
// and not writable by group or others unless it has the sticky bit; the file must be a regular
// file owned by the user or root and not writable by group or others, and every link on the way
// must be owned by the user or root. Each folder is checked on its own descriptor and the next
// name looked up below that descriptor, so the descriptor answered is the file that was
// checked, whatever names change meanwhile. Error: the system's description ("Operation not
// permitted" for a folder, file or link that others can change or own).
Result<UniqueFd> open_trusted_file(const std::filesystem::path& path);

}  // namespace cv::os
