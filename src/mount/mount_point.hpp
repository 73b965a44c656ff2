// Where the mount client presents the storage: the setting "mountPoint" as a folder. A drive
// letter ("G:", "g", "G:\"), as files written on another system hold it, or a blank value means
// the default folder $HOME/CINDERVALE; "~/" begins a path below $HOME, and a relative path is
// taken below $HOME too.
#pragma once

#include <filesystem>
#include <string_view>

#include "settings/settings.hpp"
#include "util/result.hpp"

namespace cv::mount {

// Whether the value, as it is, is a drive letter with an optional ":" and separator.
bool is_drive_letter_form(std::string_view value);

// The absolute folder that a "mountPoint" value names. Error: "APPDATA を取得できません" when
// the value needs $HOME and it is not set.
Result<std::filesystem::path> mount_folder_of(std::string_view mount_point);

// The mount folder of the settings' "mountPoint".
Result<std::filesystem::path> mount_folder(const settings::Settings& settings);

}  // namespace cv::mount
