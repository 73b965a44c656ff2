// The files of an upload batch: the walk of dropped folders, the remote folders that will hold
// the files, and the names of local paths as the service is told them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace cv::transfers {

// The most files one upload takes; a batch with more fails before anything is sent.
inline constexpr size_t kMaxUploadEntries = 200'000;

// One file to send.
struct UploadEntry {
  std::filesystem::path local_path;
  std::string rel_path;  // "/"-separated below the destination folder; its last part is the name
  uint64_t size = 0;     // as known when the entry was made
};

// The last component of a local path as text (ill-formed UTF-8 replaced); nothing for a path
// without one, such as "/".
std::optional<std::string> last_component(const std::filesystem::path& path);

// Appends an entry for every file beneath the folder, in the order the file system lists them,
// each sub-folder's files at its place (depth first), while `entries` holds fewer than
// `max_entries`; false when the walk stopped there. Every folder of the tree is walked once at
// its own place; a link to a folder is walked after the folder's own tree, and only when it
// leads to a folder not walked yet (a loop, a second link to one folder or a link into the
// tree adds nothing), so each folder's files are sent once. A link to a file is sent as the
// file. Listings that cannot be read are passed over without a word.
bool collect_upload_files(const std::filesystem::path& folder, const std::string& prefix,
                          std::vector<UploadEntry>& entries, size_t max_entries);

// The entries of the dropped paths: files as themselves, folders with everything beneath them
// under a folder of their name; missing paths and other kinds are passed over. Error: more
// than `max_entries` files.
Result<std::vector<UploadEntry>> collect_dropped(const std::vector<std::string>& paths,
                                                 size_t max_entries = kMaxUploadEntries);

// The folder part of the entry's rel_path (before its last "/"); nothing without a "/".
std::optional<std::string> rel_parent_dir(const UploadEntry& entry);

// Stable sort by the number of "/"-separated parts, fewest first.
void sort_by_depth(std::vector<std::string>& folders);

// Every folder that directly holds a file of the batch, once each, parents before children.
std::vector<std::string> remote_folders(const std::vector<UploadEntry>& entries);

}  // namespace cv::transfers
