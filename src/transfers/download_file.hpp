// The local file a download writes: a temporary file beside the target, written piece by piece
// on the task pool with at most one write under way, and renamed over the target only once
// every piece has been written. Until then an existing file at the target stays as it was;
// a download that fails or is abandoned leaves nothing of its own behind.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace cv {

class DownloadFile {
 public:
  // Prepares the target: with `unique`, dest or a free name beside it is taken at once (see
  // take_free_name); otherwise dest is written over. The target's folders are made as needed.
  // Error: the system's description (a folder at the target, a folder that cannot be written).
  static Result<DownloadFile> create(const std::filesystem::path& dest, bool unique);

  DownloadFile(DownloadFile&&) noexcept;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile();

  // The path the file will have.
  const std::filesystem::path& target() const;
  // Hands the piece to the writer once its previous write has ended; `piece` comes back holding
  // an emptied buffer to reuse. Error: the system's description of an earlier failed write.
  Status write(std::string& piece);
  // Waits for the last write, closes the file and renames it over the target.
  Status commit();

  struct State;

 private:
  explicit DownloadFile(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace cv
