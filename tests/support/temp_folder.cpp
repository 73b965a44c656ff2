/*
 * Makes and removes unique temporary folders and reads and writes files in them; relative paths
 * resolve below the root and absolute ones are used as given. TempHome points HOME and the XDG
 * variables into its folder through an EnvironmentGuard for as long as it lives.
 */
#include "support/temp_folder.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/environment.hpp"
#include "support/failure.hpp"

namespace cv::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used; an empty or relative one falls back to /tmp. For example,
  // prefix "cv-home" gives /tmp/cv-home-XXXXXX, whose last six characters mkdtemp replaces in
  // place.
  std::string pattern =
      std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  // On failure root_ stays empty, so ok() is false and the destructor removes nothing.
  if (::mkdtemp(pattern.data()))
    root_ = pattern;
  else
    report_failure("mkdtemp failed for " + pattern);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  if (!root_.empty()) fs::remove_all(root_, ec);
}

fs::path TempFolder::write(const fs::path& path, std::string_view contents) const {
  fs::path full = path.is_absolute() ? path : root_ / path;
  std::error_code ec;
  // Errors here are ignored; a folder that could not be made shows up as the stream failure
  // reported below.
  fs::create_directories(full.parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) report_failure("cannot write " + full.string());
  return full;
}

std::optional<std::string> TempFolder::read(const fs::path& path) const {
  fs::path full = path.is_absolute() ? path : root_ / path;
  std::ifstream in(full, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TempHome::TempHome() {
  // Each variable goes through set_env, so the guard puts it back when the home goes.
  for (const auto& [name, value] : environment()) set_env(name, value);
}

std::map<std::string, std::string> TempHome::environment() const {
  auto env = home_environment(root());
  // The update endpoint is set to empty in every environment this home hands out.
  env[kUpdateEndpointVariable] = "";
  return env;
}

std::map<std::string, std::string> home_environment(const fs::path& root) {
  return {{"HOME", root.string()},
          {"XDG_CONFIG_HOME", (root / ".config").string()},
          {"XDG_DATA_HOME", (root / ".local" / "share").string()},
          {"XDG_CACHE_HOME", (root / ".cache").string()}};
}

std::string TempHome::expand(std::string_view text) const {
  constexpr std::string_view kVariable = "$HOME";
  // Only a leading "$HOME" is replaced: "$HOME/x" becomes root + "/x", while "a/$HOME" comes back
  // unchanged.
  if (!text.starts_with(kVariable)) return std::string(text);
  return root().string() + std::string(text.substr(kVariable.size()));
}

std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted because directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace cv::test
