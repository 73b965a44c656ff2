// The user's folders, from the environment as it is at each call (tests point HOME and the
// XDG variables elsewhere). Relative XDG values are ignored, as the XDG base directory rules
// require.
#pragma once

#include <filesystem>
#include <optional>

#include "util/result.hpp"

namespace cv::os {

// $HOME; an error when it is unset, empty or not absolute.
Result<std::filesystem::path> home_dir();
// Roaming application data: $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::filesystem::path> roaming_dir();
// Local application data: $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> local_data_dir();
// Caches: $XDG_CACHE_HOME, else $HOME/.cache.
Result<std::filesystem::path> cache_dir();
// XDG_DOWNLOAD_DIR of the user-dirs file in the roaming folder, read anew at each call;
// nothing when it is absent, malformed or the home folder itself (a disabled entry).
std::optional<std::filesystem::path> xdg_download_dir();
// The Downloads folder: xdg_download_dir(), else $HOME/Downloads, else nothing.
std::optional<std::filesystem::path> downloads_dir();
// $TMPDIR when absolute, else /tmp.
std::filesystem::path temp_dir();

// Creates the folder and its missing parents (new ones 0700). Error: the system's description.
Status create_dirs(const std::filesystem::path& dir);

}  // namespace cv::os
