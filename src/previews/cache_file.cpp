#include "previews/cache_file.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <memory>

#include "platform/sys_error.hpp"

namespace cv {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFileMode = 0600;
constexpr std::string_view kTempSuffix = ".part";

Error errno_error(int err) { return fail(system_error_text(err)); }

// A decimal number that fills the whole text.
bool parse_decimal(std::string_view text, long& value) {
  if (text.empty() || text.front() == '0') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

bool process_runs(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Removes the key's temporary files whose process no longer runs.
void remove_dead_temps(const fs::path& folder, std::string_view key) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const long pid = temp_name_owner(entry->d_name, key);
    if (pid != 0 && !process_runs(pid)) ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

// Renames without replacing: EEXIST when the target is taken. Falls back on link and unlink on
// file systems that cannot rename so.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

bool is_cached_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long temp_name_owner(std::string_view name, std::string_view key) {
  if (!name.starts_with(key) || name.size() <= key.size() || name[key.size()] != '.' ||
      !name.ends_with(kTempSuffix))
    return 0;
  name = name.substr(key.size() + 1, name.size() - key.size() - 1 - kTempSuffix.size());
  const size_t dot = name.find('.');
  long pid = 0, n = 0;
  if (dot == std::string_view::npos || !parse_decimal(name.substr(0, dot), pid) ||
      !parse_decimal(name.substr(dot + 1), n))
    return 0;
  return pid;
}

Result<CacheFileWriter> CacheFileWriter::create(const fs::path& folder, std::string_view key) {
  static std::atomic<unsigned long long> next{1};
  remove_dead_temps(folder, key);
  const std::string prefix = std::string(key) + "." + std::to_string(::getpid()) + ".";
  for (;;) {
    fs::path temp = folder / (prefix + std::to_string(next++) + std::string(kTempSuffix));
    UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (fd) {
      CacheFileWriter writer;
      writer.temp_ = std::move(temp);
      writer.fd_ = std::move(fd);
      return writer;
    }
    if (errno != EEXIST && errno != EINTR) return errno_error(errno);
  }
}

CacheFileWriter::CacheFileWriter(CacheFileWriter&& other) noexcept
    : temp_(std::move(other.temp_)), fd_(std::move(other.fd_)) {
  other.temp_.clear();
}

CacheFileWriter::~CacheFileWriter() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status CacheFileWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

Status CacheFileWriter::publish(const fs::path& target) {
  if (fd_.valid() && fd_.close() != 0) return errno_error(errno);
  {
    // Another writer may have put its own file under the temporary name (a download renames its
    // finished file there): it must still be a regular file, and it gets the cache's mode.
    UniqueFd fd(::open(temp_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return errno_error(errno);
    if (!S_ISREG(st.st_mode)) return errno_error(EINVAL);
    if ((st.st_mode & 07777) != kFileMode && ::fchmod(fd.get(), kFileMode) != 0)
      return errno_error(errno);
  }
  if (rename_no_replace(temp_, target) == 0) {
    temp_.clear();
    return ok_status();
  }
  if (errno != EEXIST) return errno_error(errno);
  if (is_cached_file(target)) {  // another fetch's whole file is there: it stays
    ::unlink(temp_.c_str());
    temp_.clear();
    return ok_status();
  }
  // Something else holds the name (a link, say): the finished file replaces it.
  if (::rename(temp_.c_str(), target.c_str()) != 0) return errno_error(errno);
  temp_.clear();
  return ok_status();
}

}  // namespace cv
