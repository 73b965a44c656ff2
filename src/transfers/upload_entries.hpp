// The files of an upload batch: the walk of dropped folders, the remote folders that will hold
// the files, and the names of local paths as the service is told them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cv::transfers {

// One file to send.
struct UploadEntry {
  std::filesystem::path local_path;
  std::string rel_path;  // "/"-separated below the destination folder; its last part is the name
  uint64_t size = 0;     // as known when the entry was made
};

// The last component of a local path as text (ill-formed UTF-8 replaced); nothing for a path
// without one, such as "/".
std::optional<std::string> last_component(const std::filesystem::path& path);

// Appends an entry for every file beneath the folder, depth first, in the order the file system
// lists them. Links are followed; a link back to a folder on the way down to it (a loop) is not
// walked again, while a folder reached by other paths is walked at each. Listings that cannot
// be read are passed over without a word.
void collect_upload_files(const std::filesystem::path& folder, const std::string& prefix,
                          std::vector<UploadEntry>& entries);

// The entries of the dropped paths: files as themselves, folders with everything beneath them
// under a folder of their name; missing paths and other kinds are passed over.
std::vector<UploadEntry> collect_dropped(const std::vector<std::string>& paths);

// The folder part of the entry's rel_path (before its last "/"); nothing without a "/".
std::optional<std::string> rel_parent_dir(const UploadEntry& entry);

// Stable sort by the number of "/"-separated parts, fewest first.
void sort_by_depth(std::vector<std::string>& folders);

// Every folder that directly holds a file of the batch, once each, parents before children.
std::vector<std::string> remote_folders(const std::vector<UploadEntry>& entries);

}  // namespace cv::transfers
