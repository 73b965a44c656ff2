/*
 * Maps a remote path onto the running mount client's folder after checking that every component
 * stays inside it and that the local entry exists.
 */
#include "mount/mounted_path.hpp"

#include <sys/stat.h>

#include <string>

#include "mount/mount_client_processes.hpp"
#include "mount/mount_point.hpp"
#include "settings/settings.hpp"

namespace cv::mount {
namespace fs = std::filesystem;

std::optional<std::string> mounted_relative_path(std::string_view remote_path) {
  // Only one leading slash is dropped: "//a" leaves "/a", whose empty first component is rejected.
  if (remote_path.starts_with('/')) remote_path.remove_prefix(1);
  for (std::string_view rest = remote_path;;) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Empty parts cover doubled slashes, a trailing slash and an empty path: "a/" passes "a" and
    // then fails on "".
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(remote_path);
}

std::optional<fs::path> mounted_local_path(const AppHandle& app, std::string_view remote_path) {
  const settings::Settings settings = settings::load_settings(app);
  if (!mount_client_running(mount_caches(app))) return std::nullopt;
  auto folder = mount_folder(settings);
  auto rel = mounted_relative_path(remote_path);
  if (!folder || !rel) return std::nullopt;
  // Joined as text: a path operator would drop the folder before an absolute remote path.
  fs::path local = folder->native() + "/" + *rel;
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0) return std::nullopt;
  return local;
}

}  // namespace cv::mount
