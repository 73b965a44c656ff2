// A fresh temporary home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME point into a new folder while the owner lives; the environment is restored
// and the folder removed when it goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::test {

class TempHome {
 public:
  TempHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/cv-home-XXXXXX";
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    root_ = pattern;
    set_env("HOME", root_.string());
    set_env("XDG_CONFIG_HOME", config().string());
    set_env("XDG_DATA_HOME", data().string());
    set_env("XDG_CACHE_HOME", cache().string());
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / ".config"; }
  std::filesystem::path data() const { return root_ / ".local" / "share"; }
  std::filesystem::path cache() const { return root_ / ".cache"; }

  // The text with a leading "$HOME" replaced by the root.
  std::string expand(std::string_view text) const {
    constexpr std::string_view var = "$HOME";
    if (!text.starts_with(var)) return std::string(text);
    return root_.string() + std::string(text.substr(var.size()));
  }

  // Sets (or with nullopt removes) a variable until the home goes.
  void set_env(const std::string& name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  // Writes a file (its folders made as needed); the path is absolute or below the root.
  std::filesystem::path write(const std::filesystem::path& path, std::string_view contents) const {
    std::filesystem::path full = path.is_absolute() ? path : root_ / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) ADD_FAILURE() << "cannot write " << full;
    return full;
  }

  // The whole content of a file, or nothing when it cannot be read.
  std::optional<std::string> read(const std::filesystem::path& path) const {
    std::filesystem::path full = path.is_absolute() ? path : root_ / path;
    std::ifstream in(full, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// The names in a folder, sorted.
inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace cv::test
