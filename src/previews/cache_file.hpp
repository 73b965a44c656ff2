// Files of the two caches. A cached file is a regular file of mode 0600, never a link. It is
// written under a temporary name of its own beside its final name, ".<key>-<pid>-<random>.part"
// (created exclusively, so fetches of one key at once never share a file), and moved to the
// final name only when whole, so a file under a final name is always complete. The process id
// in the name lets a later process remove what one that no longer runs left, once per folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/atomic_file.hpp"
#include "os/unique_fd.hpp"
#include "util/result.hpp"

namespace cv::previews {

inline constexpr mode_t kCacheFileMode = 0600;

// Whether a regular file (a link does not count) is under the name.
bool is_cached_file(const std::filesystem::path& path);

// How the temporary files of the key are named: ".<key>-<pid>-<random>.part".
os::TempNaming cache_temp_naming(std::string_view key);

// The process id in a temporary name of any key (16 lower-case hexadecimal digits), or in a
// download's temporary name (a copy is downloaded beside its cached name); 0 for other names.
pid_t cache_temp_owner(std::string_view name);

class CacheFileWriter {
 public:
  // Creates this writer's temporary file, after the folder's first look in this process
  // (open_cache_folder: leftovers of dead processes removed, its files counted). The folder
  // must exist; `budget` is its disk budget (cache_budget.hpp). Error: the system's description.
  static Result<CacheFileWriter> create(const std::filesystem::path& folder, std::string_view key,
                                        uint64_t budget);

  CacheFileWriter(CacheFileWriter&& other) noexcept;
  CacheFileWriter& operator=(CacheFileWriter&&) = delete;
  ~CacheFileWriter();  // removes the temporary file unless it was published

  const std::filesystem::path& temp_path() const { return temp_; }
  // Appends the bytes. Error: the system's description.
  Status write(std::string_view bytes);
  // Moves the temporary file (still a regular file, made 0600 whatever wrote it) to `target` in
  // the same folder, and counts it against the folder's budget. When a regular file is already
  // there, another fetch of the key finished first: that one stays and this one is removed.
  // Error: the system's description.
  Status publish(const std::filesystem::path& target);

 private:
  CacheFileWriter() = default;

  std::filesystem::path folder_;
  uint64_t budget_ = 0;
  std::filesystem::path temp_;
  os::UniqueFd fd_;
};

}  // namespace cv::previews
