// Free target names for downloads: "report (1).pdf" beside a taken "report.pdf".
#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace cv {

inline constexpr unsigned kMaxFreeNameTries = 999;

// The n-th candidate beside dest: "{stem} ({n}).{extension}", or "{stem} ({n})" when the name
// has no extension. The extension follows the last "." unless that "." begins the name
// (".env" has none, "a." an empty one); a dest without a file name counts as "download".
std::filesystem::path free_name_candidate(const std::filesystem::path& dest, unsigned n);

// A name taken for a new download.
struct TakenName {
  std::filesystem::path path;
  // True when the file at `path` was created (empty) here, so it is ours to replace or
  // remove; false when dest is to be written over (every candidate was taken) or the folder
  // could not be examined (the writing then reports the real cause).
  bool created = false;
};

// Takes dest, or the first free candidate when an entry exists under dest. A name is taken by
// creating the file exclusively, so two downloads running at once never take the same one.
TakenName take_free_name(const std::filesystem::path& dest);

}  // namespace cv
