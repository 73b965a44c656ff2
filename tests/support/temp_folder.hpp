// Temporary folders: one made fresh below $TMPDIR (or /tmp) and removed with everything in it
// when its owner goes, and a temporary home on top of it for tests that must not see the
// user's own files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/environment.hpp"

namespace cv::test {

class TempFolder {
 public:
  // `prefix` starts the folder's name ("cv-home" makes /tmp/cv-home-XXXXXX).
  explicit TempFolder(std::string_view prefix = "cv-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !root_.empty(); }
  const std::filesystem::path& root() const { return root_; }

  // Writes a file (its folders made as needed); the path is absolute or below the root.
  std::filesystem::path write(const std::filesystem::path& path, std::string_view contents) const;
  // The whole content of a file, or nothing when it cannot be read.
  std::optional<std::string> read(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
};

// HOME and the XDG folders for a home at `root`, for a child process's environment.
std::map<std::string, std::string> home_environment(const std::filesystem::path& root);

// A fresh temporary home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME point into a new folder while the owner lives; the environment is restored
// and the folder removed when it goes.
class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return folder_.root(); }
  std::filesystem::path config() const { return root() / ".config"; }
  std::filesystem::path data() const { return root() / ".local" / "share"; }
  std::filesystem::path cache() const { return root() / ".cache"; }

  // HOME and the XDG folders of this home, and no update feed (kUpdateEndpointVariable empty),
  // for a child process's environment; the home sets them in this process's too.
  std::map<std::string, std::string> environment() const;

  // The text with a leading "$HOME" replaced by the root.
  std::string expand(std::string_view text) const;

  // Sets (or with nullopt removes) a variable until the home goes.
  void set_env(const std::string& name, std::optional<std::string> value) {
    env_.set(name, std::move(value));
  }

  std::filesystem::path write(const std::filesystem::path& path, std::string_view contents) const {
    return folder_.write(path, contents);
  }
  std::optional<std::string> read(const std::filesystem::path& path) const {
    return folder_.read(path);
  }

 private:
  TempFolder folder_{"cv-home"};
  EnvironmentGuard env_;  // declared after the folder: restored before it is removed
};

// The names in a folder, sorted.
std::vector<std::string> file_names(const std::filesystem::path& dir);

}  // namespace cv::test
