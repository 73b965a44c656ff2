/*
 * Turns the stored mountPoint into an absolute, normalized folder, choosing among an absolute
 * path, the default folder and a path below home.
 */
#include "mount/mount_point.hpp"

#include <string>

#include "os/folders.hpp"
#include "util/white_space.hpp"

namespace cv::mount {
namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "/a/b/" and "/a/./b" as "/a/b"; the root stays "/".
fs::path tidy(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

}  // namespace

bool is_drive_letter_form(std::string_view v) {
  if (v.empty() || !is_ascii_letter(v[0])) return false;
  if (v.size() == 1) return true;
  if (v[1] != ':') return false;
  // Example: "G", "G:", "G:/" and "G:\" pass; "G:x" and "GH" fail.
  return v.size() == 2 || (v.size() == 3 && (v[2] == '\\' || v[2] == '/'));
}

Result<fs::path> mount_folder_of(std::string_view mount_point) {
  std::string_view value = trim_white_space(mount_point);
  // An absolute value needs no home folder, so it succeeds even when home is unknown.
  if (!value.empty() && value.front() == '/') return tidy(fs::path(std::string(value)));
  auto home = os::home_dir();
  if (!home) return fail("APPDATA を取得できません");
  if (value.empty() || is_drive_letter_form(value)) return tidy(*home / "CINDERVALE");
  // Only the "~/" prefix is stripped; a bare "~" stays a folder named "~" below home.
  if (value.starts_with("~/")) value.remove_prefix(2);
  return tidy(*home / std::string(value));
}

Result<fs::path> mount_folder(const settings::Settings& settings) {
  return mount_folder_of(settings.mount_point);
}

}  // namespace cv::mount
