// Files of the two caches. A cached file is a regular file of mode 0600, never a link. It is
// written under a temporary name of its own beside its final name, ".<key>-<pid>-<random>.part"
// (created exclusively, so fetches of one key at once never share a file), and moved to the
// final name only when whole, so a file under a final name is always complete. The process id
// in the name lets a later fetch of the key remove what a process that no longer runs left.
#pragma once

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
  // Removes the temporary files of the key left by processes that no longer run, then creates
  // this writer's own. The folder must exist. Error: the system's description.
  static Result<CacheFileWriter> create(const std::filesystem::path& folder, std::string_view key);

  CacheFileWriter(CacheFileWriter&& other) noexcept;
  CacheFileWriter& operator=(CacheFileWriter&&) = delete;
  ~CacheFileWriter();  // removes the temporary file unless it was published

  const std::filesystem::path& temp_path() const { return temp_; }
  // Appends the bytes. Error: the system's description.
  Status write(std::string_view bytes);
  // Moves the temporary file (still a regular file, made 0600 whatever wrote it) to `target` in
  // the same folder. When a regular file is already there, another fetch of the key finished
  // first: that one stays and this one is removed. Error: the system's description.
  Status publish(const std::filesystem::path& target);

 private:
  CacheFileWriter() = default;

  std::filesystem::path temp_;
  os::UniqueFd fd_;
};

}  // namespace cv::previews
