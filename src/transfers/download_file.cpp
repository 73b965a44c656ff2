/*
 * Implements DownloadFile. create makes the folder, clears stale temporary files once and opens a
 * new temporary file. write adds pieces to it, and commit closes it and renames it over the target
 * or onto a free name. done_ records that the temporary file has gone, so the destructor unlinks
 * it only for a file that was never committed.
 */
#include "transfers/download_file.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "os/sys_error.hpp"
#include "transfers/free_name.hpp"

namespace cv::transfers {
namespace fs = std::filesystem;

const os::TempNaming& download_temp_naming() {
  // A single naming object, built on first use.
  static const os::TempNaming naming{".download-", ".part"};
  return naming;
}

Result<DownloadFile> DownloadFile::create(const fs::path& dest, bool unique, mode_t mode) {
  const fs::path folder = dest.parent_path();
  if (!folder.empty()) {
    std::error_code ignored;  // a folder that cannot be made shows as the file's own failure
    fs::create_directories(folder, ignored);
  }
  os::remove_stale_temp_files_once(folder, download_temp_naming());
  // Checked before the temporary file exists, so a folder at dest fails with EISDIR before any
  // body is read.
  if (!unique) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return fail(os::system_error_text(EISDIR));
  }
  auto temp = os::create_temp_file(folder, download_temp_naming(), mode);
  if (!temp) return std::move(temp).take_error();
  DownloadFile file;
  file.dest_ = dest;
  file.target_ = dest;
  file.unique_ = unique;
  file.fd_ = std::move(temp->first);
  file.temp_ = std::move(temp->second);
  return file;
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : dest_(std::move(other.dest_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      unique_(other.unique_),
      done_(std::exchange(other.done_, true)),
      fd_(std::move(other.fd_)) {}

DownloadFile::~DownloadFile() {
  if (done_) return;
  // The descriptor is closed before the file is unlinked.
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status DownloadFile::write(std::string_view piece) { return os::write_all(fd_.get(), piece); }

Status DownloadFile::commit() {
  // An error that appears only at close still fails the commit.
  if (fd_.close() != 0) return fail(os::system_error_text(errno));
  Status moved = unique_ ? move_to_free_name() : move_over(dest_);
  // On failure done_ stays false, so the destructor removes the temporary file.
  if (moved) done_ = true;
  return moved;
}

Status DownloadFile::move_over(const fs::path& target) {
  // A file written over keeps its permissions.
  struct stat st {};
  // Only an existing regular file passes on its mode bits; a failed chmod is ignored.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    (void)::chmod(temp_.c_str(), st.st_mode & 07777);
  if (::rename(temp_.c_str(), target.c_str()) != 0) return fail(os::system_error_text(errno));
  target_ = target;
  return ok_status();
}

Status DownloadFile::move_to_free_name() {
  // n = 0 tries dest itself, then candidates 1 to kMaxFreeNameTries follow: 1000 names in all.
  for (unsigned n = 0; n <= kMaxFreeNameTries; ++n) {
    fs::path candidate = n == 0 ? dest_ : free_name_candidate(dest_, n);
    std::string error;
    switch (os::move_without_replacing(temp_, candidate, &error)) {
      case os::MoveOutcome::Moved:
        target_ = std::move(candidate);
        return ok_status();
      case os::MoveOutcome::Taken:
        continue;
      case os::MoveOutcome::Failed:
        return fail(error);
    }
  }
  // Every name is taken: nothing is written over, the temporary file goes with this object.
  return fail(no_free_name_text(dest_));
}

}  // namespace cv::transfers
