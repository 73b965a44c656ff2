// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop,
// whose Exec line starts this program by its absolute path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace cv::os {

// Where the entry of this identifier lives. Error: no configuration folder.
Result<std::filesystem::path> autostart_entry_path(std::string_view identifier);

// One argument of an Exec line as the desktop entry rules want it: quoted when it holds a
// reserved character, with `"`, `` ` ``, `$` and `\` escaped inside the quotes and `%` doubled,
// then escaped once more as a string value (each `\` doubled).
std::string desktop_exec_argument(std::string_view argument);

// The whole entry that starts `program` at login under the name `name`.
std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program);

// Writes the entry atomically (its folder made as needed). Error: the system's description.
Status enable_autostart(std::string_view identifier, std::string_view name,
                        const std::filesystem::path& program);
// Removes the entry; no entry is no error. Error: the system's description.
Status disable_autostart(std::string_view identifier);
// True only when the entry exists, its Exec line starts `program` and it is not Hidden=true.
bool autostart_enabled(std::string_view identifier, const std::filesystem::path& program);

}  // namespace cv::os
