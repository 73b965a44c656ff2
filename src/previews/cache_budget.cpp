/*
 * Keeps a per-process byte count of each cache folder's cached files and trims the folder when a
 * newly published file pushes that count past its budget. count_of hands out one shared
 * FolderCount per normalized folder path, and its mutex serializes opening and adding for that
 * folder. open_locked does the first scan once: it removes dead processes' temporaries and sums
 * cached_files. add_to_cache_folder then either opens the folder or adds the new size. Only when
 * the running count exceeds the budget is the folder listed again, sorted by older, and unlinked
 * from the oldest until the real total falls to nine tenths of the budget.
 */
#include "previews/cache_budget.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/atomic_file.hpp"
#include "previews/cache_file.hpp"
#include "previews/cache_key.hpp"

namespace cv::previews {
namespace fs = std::filesystem;
namespace {

// Guarded by its own mu; bytes means something only once opened is true, and between rescans it
// counts only this process's additions.
struct FolderCount {
  std::mutex mu;
  bool opened = false;
  uint64_t bytes = 0;
};

// The count of each folder, by its normal form; kept to the end of the process.
std::shared_ptr<FolderCount> count_of(const fs::path& folder) {
  static std::mutex mu;
  static auto* counts = new std::map<std::string, std::shared_ptr<FolderCount>>();
  std::lock_guard lock(mu);
  // "a/./b" and "a/b" share one count because the key is the lexically normal form; the map's lock
  // is released before the caller takes the count's own lock.
  auto& count = (*counts)[folder.lexically_normal().string()];
  if (!count) count = std::make_shared<FolderCount>();
  return count;
}

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct CachedFile {
  std::string name;
  struct timespec modified {};
  uint64_t size = 0;
};

// The user's regular files under cached names in the folder.
std::vector<CachedFile> cached_files(const fs::path& folder) {
  std::vector<CachedFile> files;
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) return files;
  const uid_t user = ::geteuid();
  while (const dirent* e = ::readdir(dir.get())) {
    if (!is_cached_name(e->d_name)) continue;
    struct stat st {};
    // Links, folders and other users' files under a cached name are skipped, so they are never
    // counted and never unlinked by the trim.
    if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != user)
      continue;
    files.push_back({e->d_name, st.st_mtim, static_cast<uint64_t>(st.st_size)});
  }
  return files;
}

void open_locked(const fs::path& folder, FolderCount& count) {
  if (count.opened) return;
  os::remove_stale_temp_files(folder, cache_temp_owner);
  count.bytes = 0;
  for (const CachedFile& f : cached_files(folder)) count.bytes += f.size;
  count.opened = true;
}

// Orders by modification time, seconds then nanoseconds, and by name on a tie, so files with equal
// times still sort in one fixed order.
bool older(const CachedFile& a, const CachedFile& b) {
  if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
  if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
  return a.name < b.name;
}

}  // namespace

bool is_cached_name(std::string_view name) {
  constexpr size_t kKeyLength = 16;
  return name.size() > kKeyLength && name[kKeyLength] == '.' &&
         is_cache_key(name.substr(0, kKeyLength));
}

void open_cache_folder(const fs::path& folder) {
  auto count = count_of(folder);
  std::lock_guard lock(count->mu);
  open_locked(folder, *count);
}

void add_to_cache_folder(const fs::path& folder, const fs::path& kept, uint64_t size,
                         uint64_t budget) {
  auto count = count_of(folder);
  std::lock_guard lock(count->mu);
  if (!count->opened) {
    open_locked(folder, *count);  // counts the new file as well
  } else {
    count->bytes += size;
  }
  if (count->bytes <= budget) return;

  // Over the budget: the folder as it is now (other processes may write into it too).
  std::vector<CachedFile> files = cached_files(folder);
  uint64_t total = 0;
  for (const CachedFile& f : files) total += f.size;
  std::sort(files.begin(), files.end(), older);
  // Dividing first keeps the product from overflowing; for the thumb budget, 268435456 / 10 * 9 =
  // 241591905 bytes.
  const uint64_t low_water = budget / 10 * 9;
  const std::string kept_name = kept.filename().string();
  for (const CachedFile& f : files) {
    if (total <= low_water) break;
    // The file just published is never removed, even when it is the oldest, so the loop can end
    // above the low-water mark.
    if (f.name == kept_name) continue;
    // A failed unlink, such as on a file another process already removed, leaves total unchanged.
    if (::unlink((folder / f.name).c_str()) == 0) total -= f.size;
  }
  // The count now follows the rescan rather than the running sum, so it takes in what other
  // processes wrote or removed.
  count->bytes = total;
}

}  // namespace cv::previews
