/*
 * Writes whole files through a temporary file beside the target and cleans up the temporaries that
 * killed processes leave behind. TempFile makes the temporary under a name from create_temp_file
 * that carries this process's id, then writes it, flushes it and closes it. The caller then moves
 * it to the target, by rename to replace or by move_without_replacing to create, and flushes the
 * folder. Until keep() is called after a successful move, TempFile's destructor unlinks the
 * temporary, so every early return leaves nothing behind. remove_stale_temp_files reads the pid
 * back out of each name and deletes only files whose process is gone.
 */
#include "os/atomic_file.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "os/sys_error.hpp"

namespace cv::os {
namespace fs = std::filesystem;
namespace {

fs::path folder_or_here(const fs::path& folder) { return folder.empty() ? fs::path(".") : folder; }

// Signal 0 only checks that the process exists; EPERM means it exists under another user, so it
// counts as running.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A temporary file beside `target`, written and flushed; removed again unless kept.
class TempFile {
 public:
  Status create(const fs::path& target, std::string_view contents, mode_t mode) {
    // The file is created 0600 and only then given `mode` by fchmod, which the umask does not
    // affect, so the final mode is exactly `mode`.
    auto made = create_temp_file(target.parent_path(), replacement_naming(target), 0600);
    if (!made) return std::move(made).take_error();
    UniqueFd fd = std::move(made->first);
    path_ = std::move(made->second);
    if (::fchmod(fd.get(), mode) != 0) return errno_error(errno);
    if (auto st = write_all(fd.get(), contents); !st) return st;
    if (::fsync(fd.get()) != 0) return errno_error(errno);
    // Closing is checked because a write error can first show up at close.
    if (fd.close() != 0) return errno_error(errno);
    return ok_status();
  }
  const fs::path& path() const { return path_; }
  // Called once the temporary name no longer exists, so the destructor has nothing to unlink.
  void keep() { path_.clear(); }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  fs::path path_;
};

// Makes a rename or link in the folder durable. Folders that cannot be flushed (EINVAL) pass.
Status sync_folder(const fs::path& target) {
  UniqueFd fd(
      ::open(folder_or_here(target.parent_path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno_error(errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno_error(errno);
  return ok_status();
}

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

MoveOutcome failed(int err, std::string* error) {
  if (error) *error = system_error_text(err);
  return MoveOutcome::Failed;
}

// For file systems without hard links either: the name is taken by an exclusive creation and
// at once replaced by the file.
MoveOutcome claim_then_rename(const fs::path& from, const fs::path& to, std::string* error) {
  UniqueFd claim(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  // The empty placeholder is closed at once and then replaced by the rename. If the rename fails,
  // the placeholder is removed and the original errno is reported.
  if (!claim) return errno == EEXIST ? MoveOutcome::Taken : failed(errno, error);
  claim.reset();
  if (::rename(from.c_str(), to.c_str()) == 0) return MoveOutcome::Moved;
  const int err = errno;
  ::unlink(to.c_str());
  return failed(err, error);
}

}  // namespace

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

TempNaming replacement_naming(const fs::path& target) {
  return {"." + target.filename().string() + ".tmp-", ""};
}

pid_t temp_file_owner(std::string_view name, const TempNaming& naming) {
  if (!name.starts_with(naming.prefix) || !name.ends_with(naming.suffix)) return 0;
  name.remove_prefix(naming.prefix.size());
  name.remove_suffix(naming.suffix.size());
  pid_t pid = 0;
  // For prefix ".a.tmp-" and name ".a.tmp-123-9f00", the text left is "123-9f00": from_chars reads
  // 123 and `end` stops on '-'. A name with no digits, only digits, or no dash after the digits
  // gives 0.
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' ||
      pid <= 0)
    return 0;
  return pid;
}

void remove_stale_temp_files(const fs::path& folder, const TempNaming& naming) {
  remove_stale_temp_files(
      folder, [&naming](std::string_view name) { return temp_file_owner(name, naming); });
}

void remove_stale_temp_files(const fs::path& folder, const TempOwnerFn& owner_of) {
  const fs::path dir_path = folder_or_here(folder);
  std::unique_ptr<DIR, DirClose> dir(::opendir(dir_path.c_str()));
  if (!dir) return;
  const uid_t user = ::geteuid();
  while (const dirent* e = ::readdir(dir.get())) {
    const pid_t owner = owner_of(e->d_name);
    // A result of 0 is a name outside the naming, and files of running processes, this one
    // included, are kept.
    if (owner == 0 || process_runs(owner)) continue;
    struct stat st {};
    // Without following links, a symlink is judged as itself and never passes S_ISREG.
    if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == user) ::unlinkat(::dirfd(dir.get()), e->d_name, 0);
  }
}

void remove_stale_temp_files_once(const fs::path& folder, const TempNaming& naming) {
  static std::mutex mu;
  static auto* done = new std::set<std::string>();  // lives to the end of the process
  {
    std::lock_guard lock(mu);
    // The key is the prefix and the normalized folder joined by a NUL, which no path contains, so
    // "" and "." count as one folder. The scan runs outside the lock.
    if (!done->insert(naming.prefix + '\0' + folder_or_here(folder).lexically_normal().string())
             .second)
      return;
  }
  remove_stale_temp_files(folder, naming);
}

Result<std::pair<UniqueFd, fs::path>> create_temp_file(const fs::path& folder,
                                                       const TempNaming& naming, mode_t mode) {
  // Each thread seeds its own generator once. Its 64-bit value becomes 16 hex digits, which fit
  // the 20-byte tail with its NUL.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const fs::path dir = folder_or_here(folder);
  const std::string pid = std::to_string(::getpid());
  for (;;) {
    char tail[20];
    std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random()));
    fs::path temp = dir / (naming.prefix + pid + "-" + tail + naming.suffix);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd) return std::pair{std::move(fd), std::move(temp)};
    // A taken name is retried with a fresh random tail, and an interrupted open is simply tried
    // again.
    if (errno == EINTR || errno == EEXIST) continue;
    return errno_error(errno);
  }
}

MoveOutcome move_without_replacing(const fs::path& from, const fs::path& to, std::string* error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return MoveOutcome::Moved;
  if (errno == EEXIST) return MoveOutcome::Taken;
  // EINVAL or ENOSYS means this file system or kernel has no RENAME_NOREPLACE, so the move falls
  // back to link.
  if (errno != EINVAL && errno != ENOSYS) return failed(errno, error);
  // link() never replaces an existing name either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return MoveOutcome::Moved;
  }
  if (errno == EEXIST) return MoveOutcome::Taken;
  // These are the errors link gives where the file system has no hard links.
  if (errno == EPERM || errno == EOPNOTSUPP) return claim_then_rename(from, to, error);
  return failed(errno, error);
}

Status replace_file_atomically(const fs::path& target, std::string_view contents, mode_t mode) {
  TempFile temp;
  if (auto st = temp.create(target, contents, mode); !st) return st;
  // On failure the old target is untouched and TempFile removes the temporary.
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return errno_error(errno);
  temp.keep();
  return sync_folder(target);
}

Status create_file_exclusively(const fs::path& target, std::string_view contents, bool* exists,
                               mode_t mode) {
  if (exists) *exists = false;
  TempFile temp;
  if (auto st = temp.create(target, contents, mode); !st) return st;
  // Of two racing creators exactly one moves its file in.
  std::string error;
  switch (move_without_replacing(temp.path(), target, &error)) {
    case MoveOutcome::Moved:
      temp.keep();
      return sync_folder(target);
    case MoveOutcome::Taken:
      // The temporary is still at its own name, and TempFile's destructor removes it.
      if (exists) *exists = true;
      return errno_error(EEXIST);
    case MoveOutcome::Failed:
      break;
  }
  return fail(error);
}

}  // namespace cv::os
