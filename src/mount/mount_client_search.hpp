// Where the mount client's executable is looked for, and the search itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "os/unique_fd.hpp"

namespace cv::mount {

inline constexpr std::string_view kMountClientName = "CindervaleClient";
inline constexpr std::string_view kLegacyMountClientName = "TolvaneClient";

// The candidates in the order they are tried: the configured path (trimmed, when not blank);
// beside the program (`own_dir`, when known) in "mount/" and in its own folder; the development
// builds in the up to four folders above it; each install folder of `install_bases` with
// "CindervaleClient/" and "Programs/CindervaleClient/"; then all of these again with the
// earlier name in the file name, and the install folders with the earlier client's folders.
std::vector<std::filesystem::path> mount_client_candidates(
    std::string_view configured, const std::optional<std::filesystem::path>& own_dir,
    const std::vector<std::filesystem::path>& install_bases);

// The install folders of this machine: /opt, /usr/local/lib and $XDG_DATA_HOME (by default
// ~/.local/share), the last one when it is known and valid UTF-8.
std::vector<std::filesystem::path> mount_client_install_bases();

// A client found: the candidate as listed and a descriptor of the file that was checked.
struct FoundMountClient {
  std::filesystem::path path;
  os::UniqueFd file;  // O_PATH
};

// The first candidate for the configured path that names a regular file (links followed) that
// no one but the user or root can replace (open_trusted_file: the file and every folder on
// its way), opened; or nothing.
std::optional<FoundMountClient> open_mount_client(std::string_view configured);

// The path of open_mount_client's client, or nothing.
std::optional<std::filesystem::path> find_mount_client(std::string_view configured);

}  // namespace cv::mount
