// The local file a download writes: a temporary file beside the target, written piece by piece
// and renamed over the target only once every piece has been written. Until then an existing
// file at the target stays as it was; a download that fails or is abandoned leaves nothing of
// its own behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/unique_fd.hpp"
#include "util/result.hpp"

namespace cv {

class DownloadFile {
 public:
  // Prepares the target: with `unique`, dest or a free name beside it is taken at once (see
  // take_free_name); otherwise dest is written over. The target's folders are made as needed.
  // Error: the system's description (a folder at the target, a folder that cannot be written).
  static Result<DownloadFile> create(const std::filesystem::path& dest, bool unique);

  DownloadFile(DownloadFile&& other) noexcept;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile();

  // The path the file will have.
  const std::filesystem::path& target() const { return target_; }
  // Writes the piece whole. The caller runs on the task pool, where blocking is allowed, while
  // the HTTP client goes on receiving on its own thread; so one write at most is under way.
  // Error: the system's description.
  Status write(std::string_view piece);
  // Closes the file and renames it over the target.
  Status commit();

 private:
  DownloadFile() = default;
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool placeholder_ = false;         // the target was created empty for this download
  bool done_ = false;                // committed, or moved away
  std::optional<mode_t> keep_mode_;  // the mode of the file written over
  UniqueFd fd_;
};

}  // namespace cv
