// The remote item as the running mount client presents it in its folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "commands/app_handle.hpp"

namespace cv::mount {

// The mount folder's text, "/" and the remote path without its leading "/", when a mount
// client runs and an entry (links followed) is there; nothing otherwise. A remote path with an
// empty, "." or ".." component answers nothing, so no remote name leads out of the folder.
// Reads the settings on every call; whether a client runs comes from its 3 s cache. Talks to
// no service.
std::optional<std::filesystem::path> mounted_local_path(const AppHandle& app,
                                                        std::string_view remote_path);

// The path below the mount folder for a remote path, or nothing for one that would leave it.
std::optional<std::string> mounted_relative_path(std::string_view remote_path);

}  // namespace cv::mount
