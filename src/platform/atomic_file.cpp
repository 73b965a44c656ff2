/*
 * Writes whole files through a temporary sibling: TempFile creates it with mkostemp, sets the
 * mode, writes, fsyncs and closes it; the caller then renames it over the target or links it to a
 * new name, and sync_folder flushes the folder entry. TempFile's destructor unlinks the temporary
 * name unless keep() was called, so a failure leaves no temporary file behind.
 */
#include "platform/atomic_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"

namespace cv {
namespace fs = std::filesystem;
namespace {

Error errno_error(int err) { return fail(system_error_text(err)); }

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted write is retried; a short write loops on the remainder.
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

// A temporary file beside `target`, written and flushed; removed again unless kept.
class TempFile {
 public:
  Status create(const fs::path& target, std::string_view contents, mode_t mode) {
    fs::path dir = target.parent_path();
    std::string name =
        (dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() + ".tmp-XXXXXX");
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));  // O_EXCL, 0600
    if (!fd) return errno_error(errno);
    path_ = name;
    // mkostemp creates with 0600, so only another mode, e.g. 0644, needs fchmod.
    if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return errno_error(errno);
    if (auto st = write_all(fd.get(), contents); !st) return st;
    if (::fsync(fd.get()) != 0) return errno_error(errno);
    // close is checked because some file systems report write errors only there.
    if (fd.close() != 0) return errno_error(errno);
    return ok_status();
  }
  const fs::path& path() const { return path_; }
  // After the rename the temporary name is the target itself, so it must not be unlinked.
  void keep() { path_.clear(); }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  fs::path path_;
};

// Makes a rename or link in the folder durable. Folders that cannot be flushed (EINVAL) pass.
Status sync_folder(const fs::path& target) {
  fs::path dir = target.parent_path();
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno_error(errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno_error(errno);
  return ok_status();
}

}  // namespace

Status replace_file_atomically(const fs::path& target, std::string_view contents, mode_t mode) {
  TempFile temp;
  if (auto st = temp.create(target, contents, mode); !st) return st;
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return errno_error(errno);
  temp.keep();
  return sync_folder(target);
}

Status create_file_exclusively(const fs::path& target, std::string_view contents, bool* exists,
                               mode_t mode) {
  if (exists) *exists = false;
  TempFile temp;
  if (auto st = temp.create(target, contents, mode); !st) return st;
  // link() never replaces an existing name: of two racing creators exactly one succeeds.
  if (::link(temp.path().c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (exists) *exists = err == EEXIST;
    return errno_error(err);
  }
  // Without keep(), the destructor unlinks the temporary name, leaving the target as the one link
  // to the data.
  return sync_folder(target);  // the temporary name goes with `temp`
}

}  // namespace cv
