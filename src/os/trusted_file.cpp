#include "os/trusted_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "os/sys_error.hpp"

namespace cv::os {
namespace fs = std::filesystem;
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

bool owned_by_user_or_root(const struct stat& st) {
  return st.st_uid == ::getuid() || st.st_uid == 0;
}

bool is_trusted_folder(const struct stat& st) {
  return owned_by_user_or_root(st) &&
         (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

bool is_trusted_file(const struct stat& st) {
  return owned_by_user_or_root(st) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The names of a path, last first, so that the next one to look up is at the back.
void push_names(std::string_view path, std::vector<std::string>& names) {
  size_t end = path.size();
  while (end > 0) {
    size_t start = path.rfind('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    if (end > start) names.emplace_back(path.substr(start, end - start));
    end = start == 0 ? 0 : start - 1;
  }
}

}  // namespace

Result<UniqueFd> open_trusted_file(const fs::path& path) {
  if (path.empty()) return errno_error(ENOENT);
  fs::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    absolute = fs::current_path(ec) / path;
    if (ec) return errno_error(ec.value());
  }
  // A trailing slash asks for a folder.
  if (path.string().back() == '/') return errno_error(EISDIR);

  // The folders from / to the current one, each checked when it was opened.
  std::vector<UniqueFd> folders;
  auto enter = [&folders](UniqueFd dir, const struct stat& st) -> Status {
    if (!is_trusted_folder(st)) return errno_error(EPERM);
    folders.push_back(std::move(dir));
    return ok_status();
  };
  auto back_to_root = [&folders]() { folders.resize(1); };

  {
    UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!root || ::fstat(root.get(), &st) != 0) return errno_error(errno);
    if (auto entered = enter(std::move(root), st); !entered) return std::move(entered).take_error();
  }

  std::vector<std::string> names;
  push_names(absolute.string(), names);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    UniqueFd fd(::openat(folders.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return errno_error(errno);

    if (S_ISLNK(st.st_mode)) {
      // Another user's link in a sticky folder could point anywhere they like; the kernel's
      // protected_symlinks rule refuses it, but is off on some machines.
      if (!owned_by_user_or_root(st)) return errno_error(EPERM);
      if (++links > kMaxLinks) return errno_error(ELOOP);
      char target[PATH_MAX];
      ssize_t n = ::readlinkat(fd.get(), "", target, sizeof target);
      if (n < 0) return errno_error(errno);
      if (n == 0 || static_cast<size_t>(n) == sizeof target) return errno_error(ENAMETOOLONG);
      const std::string_view text(target, static_cast<size_t>(n));
      // The link's own folder was checked: it is the current one. Its target is looked up
      // from there, or from / when it is absolute.
      if (text.front() == '/') back_to_root();
      push_names(text, names);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto entered = enter(std::move(fd), st); !entered) return std::move(entered).take_error();
      continue;
    }
    if (!names.empty()) return errno_error(ENOTDIR);
    if (!S_ISREG(st.st_mode)) return errno_error(EACCES);
    if (!is_trusted_file(st)) return errno_error(EPERM);
    return fd;
  }
  return errno_error(EISDIR);
}

}  // namespace cv::os
