// Whole-file writes that readers and other writers only ever see complete.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace cv {

// Replaces the file's content with `contents`: a fresh temporary file in the same folder is
// written, flushed to disk and renamed over the target, then the folder is flushed. Of two
// overlapping writers the later rename wins; a failure leaves the old file as it was and
// removes the temporary one. Error: the system's description.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents,
                               mode_t mode = 0600);

// Writes `contents` to a new file at `target`, which must not exist yet; the file appears
// complete or not at all. Error text: the system's description; `*exists` tells EEXIST apart.
Status create_file_exclusively(const std::filesystem::path& target, std::string_view contents,
                               bool* exists, mode_t mode = 0600);

}  // namespace cv
