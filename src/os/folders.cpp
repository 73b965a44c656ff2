/*
 * Resolves the user's folders from the environment at each call. HOME must be absolute, and an XDG
 * base variable counts only when absolute, else a subfolder of HOME is used. xdg_download_dir
 * reads user-dirs.dirs in the roaming folder line by line through download_dir_of_line, which
 * accepts only the double-quoted shell form and expands a leading $HOME. downloads_dir falls back
 * to HOME/Downloads. create_dirs makes a path's folders one component at a time.
 */
#include "os/folders.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "os/sys_error.hpp"

namespace cv::os {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// An XDG base directory variable, else `fallback` under the home folder.
Result<fs::path> xdg_base(const char* variable, const char* fallback) {
  // A relative value is ignored, so XDG_CONFIG_HOME=conf gives $HOME/.config.
  if (auto v = env(variable); v && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = home_dir();
  if (!home) return std::move(home).take_error();
  return *home / fallback;
}

// "/a/b/" -> "/a/b"; the root stays "/".
std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The value of one `XDG_DOWNLOAD_DIR="..."` line as the shell would read it, with $HOME
// expanded; nothing for any other line.
std::optional<std::string> download_dir_of_line(std::string_view line,
                                                const std::optional<std::string>& home) {
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  constexpr std::string_view kName = "XDG_DOWNLOAD_DIR";
  if (!line.starts_with(kName)) return std::nullopt;
  line.remove_prefix(kName.size());
  skip_blanks();
  // Blanks are allowed around the equals sign; any other text before the opening quote rejects the
  // line.
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < line.size() &&
        std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos)
      c = line[++i];
    value += c;
  }
  // An unclosed quote rejects the line, and text after the closing quote is ignored.
  if (!closed) return std::nullopt;

  constexpr std::string_view kHomeVar = "$HOME";
  // $HOME expands only as a whole word or before a slash: $HOME/Downloads/ with home /home/u gives
  // /home/u/Downloads, while $HOMEX is left as is and then fails the absolute-path check.
  if (value.starts_with(kHomeVar) &&
      (value.size() == kHomeVar.size() || value[kHomeVar.size()] == '/')) {
    // Without a usable home, a $HOME value cannot be resolved.
    if (!home) return std::nullopt;
    return strip_trailing_slashes(*home + value.substr(kHomeVar.size()));
  }
  if (!value.starts_with('/')) return std::nullopt;
  return strip_trailing_slashes(value);
}

}  // namespace

Result<fs::path> home_dir() {
  auto home = env("HOME");
  if (!home) return fail("環境変数 HOME が設定されていません");
  if (!fs::path(*home).is_absolute()) return fail("環境変数 HOME が絶対パスではありません");
  return fs::path(*home);
}

Result<fs::path> roaming_dir() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> local_data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> cache_dir() { return xdg_base("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> xdg_download_dir() {
  auto config = roaming_dir();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;

  std::optional<std::string> home;
  // Home is stripped the same way as the values, so $HOME/ compares equal to it below.
  if (auto h = home_dir()) home = strip_trailing_slashes(h->string());
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    if (auto v = download_dir_of_line(line, home)) found = std::move(v);  // the last one wins
  }
  // An entry pointing at home itself is treated as disabled and yields nothing.
  if (!found || (home && *found == *home)) return std::nullopt;
  return fs::path(*found);
}

std::optional<fs::path> downloads_dir() {
  if (auto xdg = xdg_download_dir()) return xdg;
  if (auto home = home_dir()) return *home / "Downloads";
  return std::nullopt;
}

fs::path temp_dir() {
  // A relative TMPDIR is ignored like the XDG variables.
  if (auto v = env("TMPDIR"); v && fs::path(*v).is_absolute()) return fs::path(*v);
  return "/tmp";
}

Status create_dirs(const fs::path& dir) {
  fs::path partial;
  // Normalising first keeps . and .. out of the walk, and a trailing slash yields an empty part
  // that is skipped.
  for (const auto& part : dir.lexically_normal()) {
    partial /= part;
    if (part.empty() || part == partial.root_path()) continue;
    // Only newly made folders get 0700; folders that already exist keep their modes.
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    // errno is saved before stat can overwrite it.
    const int err = errno;
    // An existing folder is fine even where mkdir says why it could not make one (EROFS, EACCES).
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      // Something other than a folder at that spot is reported as ENOTDIR.
      return fail(system_error_text(ENOTDIR));
    }
    return fail(system_error_text(err));
  }
  return ok_status();
}

}  // namespace cv::os
