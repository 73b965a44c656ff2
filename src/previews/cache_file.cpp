/*
 * Writes one cache file under an exclusive temporary name and moves it to its final name only when
 * it is whole. create gives the folder its first scan, then makes the temporary. write appends
 * through fd_. publish closes fd_, checks and fixes the temporary, moves it into place without
 * replacing, and adds its size to the folder's budget. The destructor unlinks the temporary
 * whenever temp_ is still set, and each way out of publish that leaves the file published or
 * removed clears temp_.
 */
#include "previews/cache_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/sys_error.hpp"
#include "previews/cache_budget.hpp"
#include "previews/cache_key.hpp"
#include "transfers/download_file.hpp"

namespace cv::previews {
namespace fs = std::filesystem;
namespace {

constexpr size_t kKeyLength = 16;

}  // namespace

bool is_cached_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

os::TempNaming cache_temp_naming(std::string_view key) {
  return {"." + std::string(key) + "-", ".part"};
}

pid_t cache_temp_owner(std::string_view name) {
  if (pid_t download = os::temp_file_owner(name, transfers::download_temp_naming()))
    return download;
  // A name of 17 characters or fewer, or one not starting with a dot, cannot hold a dot, a
  // 16-digit key and a suffix, so it gets 0 at once.
  if (name.size() <= kKeyLength + 1 || name[0] != '.') return 0;
  const std::string_view key = name.substr(1, kKeyLength);
  if (!is_cache_key(key)) return 0;
  return os::temp_file_owner(name, cache_temp_naming(key));
}

Result<CacheFileWriter> CacheFileWriter::create(const fs::path& folder, std::string_view key,
                                                uint64_t budget) {
  // The folder's first scan in this process happens here, before any temporary of this writer
  // exists.
  open_cache_folder(folder);
  auto made = os::create_temp_file(folder, cache_temp_naming(key), kCacheFileMode);
  if (!made) return std::move(made).take_error();
  CacheFileWriter writer;
  writer.folder_ = folder;
  writer.budget_ = budget;
  writer.fd_ = std::move(made->first);
  writer.temp_ = std::move(made->second);
  return writer;
}

CacheFileWriter::CacheFileWriter(CacheFileWriter&& other) noexcept
    : folder_(std::move(other.folder_)),
      budget_(other.budget_),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)) {
  // Clearing the source's path keeps its destructor from unlinking the file this writer now owns.
  other.temp_.clear();
}

CacheFileWriter::~CacheFileWriter() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status CacheFileWriter::write(std::string_view bytes) { return os::write_all(fd_.get(), bytes); }

Status CacheFileWriter::publish(const fs::path& target) {
  // A failing close fails the publish and leaves the temporary for the destructor to remove.
  if (fd_.valid() && fd_.close() != 0) return os::errno_error(errno);
  uint64_t size = 0;
  {
    // Another writer may have put its own file under the temporary name (a download renames its
    // finished file there): it must still be a regular file, and it gets the cache's mode.
    os::UniqueFd fd(::open(temp_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    // Without O_NOFOLLOW on the open above, a link placed under the temporary name would be
    // followed; with it, the open fails and so does the publish.
    if (!fd || ::fstat(fd.get(), &st) != 0) return os::errno_error(errno);
    if (!S_ISREG(st.st_mode)) return os::errno_error(EINVAL);
    // 07777 keeps only the permission bits, so the file-type bits do not spoil the comparison with
    // 0600.
    if ((st.st_mode & 07777) != kCacheFileMode && ::fchmod(fd.get(), kCacheFileMode) != 0)
      return os::errno_error(errno);
    // The size counted against the budget comes from the reopened file, not from what write was
    // given, because another writer may have filled it.
    size = static_cast<uint64_t>(st.st_size);
  }
  std::string error;
  switch (os::move_without_replacing(temp_, target, &error)) {
    case os::MoveOutcome::Moved:
      temp_.clear();
      add_to_cache_folder(folder_, target, size, budget_);
      return ok_status();
    case os::MoveOutcome::Failed:
      // On a failed move temp_ stays set, so the destructor removes the temporary.
      return fail(error);
    case os::MoveOutcome::Taken:
      break;
  }
  if (is_cached_file(target)) {  // another fetch's whole file is there: it stays
    ::unlink(temp_.c_str());
    temp_.clear();
    return ok_status();
  }
  // Something else holds the name (a link, say): the finished file replaces it.
  if (::rename(temp_.c_str(), target.c_str()) != 0) return os::errno_error(errno);
  temp_.clear();
  add_to_cache_folder(folder_, target, size, budget_);
  return ok_status();
}

}  // namespace cv::previews
