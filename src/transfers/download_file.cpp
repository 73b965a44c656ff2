#include "transfers/download_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <utility>

#include "platform/sys_error.hpp"
#include "transfers/free_name.hpp"

namespace cv {
namespace fs = std::filesystem;
namespace {

// A new file beside the target under a hidden name of its own.
Result<std::pair<UniqueFd, fs::path>> create_temp_beside(const fs::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const fs::path dir = target.parent_path();
  for (;;) {
    char name[40];
    std::snprintf(name, sizeof name, ".download-%016llx.part",
                  static_cast<unsigned long long>(random()));
    fs::path temp = dir / name;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd) return std::pair{std::move(fd), std::move(temp)};
    if (errno == EINTR || errno == EEXIST) continue;
    return fail(system_error_text(errno));
  }
}

}  // namespace

Result<DownloadFile> DownloadFile::create(const fs::path& dest, bool unique) {
  if (!dest.parent_path().empty()) {
    std::error_code ignored;  // a folder that cannot be made shows as the file's own failure
    fs::create_directories(dest.parent_path(), ignored);
  }
  DownloadFile file;
  if (unique) {
    TakenName taken = take_free_name(dest);
    file.target_ = std::move(taken.path);
    file.placeholder_ = taken.created;
  } else {
    file.target_ = dest;
  }
  if (!file.placeholder_) {
    struct stat st {};
    if (::stat(file.target_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
      if (S_ISREG(st.st_mode)) file.keep_mode_ = st.st_mode & 07777;
    }
  }
  auto temp = create_temp_beside(file.target_);
  if (!temp) return std::move(temp).take_error();  // `file` gives its placeholder back
  file.fd_ = std::move(temp->first);
  file.temp_ = std::move(temp->second);
  if (file.keep_mode_) (void)::fchmod(file.fd_.get(), *file.keep_mode_);
  return file;
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      placeholder_(other.placeholder_),
      done_(std::exchange(other.done_, true)),
      keep_mode_(other.keep_mode_),
      fd_(std::move(other.fd_)) {}

DownloadFile::~DownloadFile() {
  if (!done_) discard();
}

void DownloadFile::discard() {
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (placeholder_) ::unlink(target_.c_str());
}

Status DownloadFile::write(std::string_view piece) {
  while (!piece.empty()) {
    ssize_t n = ::write(fd_.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    piece.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

Status DownloadFile::commit() {
  if (fd_.close() != 0) return fail(system_error_text(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(system_error_text(errno));
  done_ = true;
  return ok_status();
}

}  // namespace cv
