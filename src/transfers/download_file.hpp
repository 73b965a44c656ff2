// The local file a download writes: a hidden temporary file beside the target, written piece by
// piece and moved to its name only once every piece has been written. Until then an existing
// file at the target stays as it was and no name is reserved; a download that fails or is
// abandoned leaves nothing of its own behind, and the leftovers of a killed run are removed when
// a later run first downloads into the folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "os/atomic_file.hpp"
#include "os/unique_fd.hpp"
#include "util/result.hpp"

namespace cv::transfers {

// ".download-<pid>-<random>.part"
const os::TempNaming& download_temp_naming();

class DownloadFile {
 public:
  // Prepares the download into dest's folder, made as needed, in a file of `mode` (before the
  // user's mask). Without `unique` dest is written over, so a folder at dest fails here. Error:
  // the system's description.
  static Result<DownloadFile> create(const std::filesystem::path& dest, bool unique,
                                     mode_t mode = 0666);

  DownloadFile(DownloadFile&& other) noexcept;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile();

  // The path of the file once committed.
  const std::filesystem::path& target() const { return target_; }
  // Writes the piece whole. The caller runs on the task pool, where blocking is allowed, while
  // the HTTP client goes on receiving on its own thread; so one write at most is under way.
  // Error: the system's description.
  Status write(std::string_view piece);
  // Closes the file and moves it to its name: over dest, or with `unique` onto the first free
  // one of dest and its candidates ("report (1).pdf", see free_name_candidate), trying the next
  // when one is taken at that moment. With `unique` no file is ever replaced: when every
  // candidate is taken the commit fails with no_free_name_text and the file is dropped.
  Status commit();

 private:
  DownloadFile() = default;
  Status move_to_free_name();
  Status move_over(const std::filesystem::path& target);

  std::filesystem::path dest_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool unique_ = false;
  bool done_ = false;  // committed, or moved away
  os::UniqueFd fd_;
};

}  // namespace cv::transfers
