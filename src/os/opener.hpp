// Opening files, folders and addresses with the desktop's own applications: a path with GIO's
// default handler for its type, an address only within the opener's scope (mailto:, tel:,
// http://, https://), and an item shown in its folder by the file manager. Each call may block
// on a process start or the session bus: call it off the main thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "util/result.hpp"

namespace cv::os {

// Whether the address is one the opener may hand on: one of its schemes and no control
// character or blank.
bool url_in_opener_scope(std::string_view url);

// What opening or revealing needs of a local path: absolute, and an entry there. Error: which
// of them is not so.
Status check_local_item(const std::filesystem::path& path);

// Opens the file or folder with the default application of its type. Error: GIO's message.
Status open_path(const std::filesystem::path& path);
// Opens an address within the scope with its default handler. Error: outside the scope, or
// GIO's message.
Status open_url(std::string_view url);
// Shows the item selected in its folder by the file manager (ShowItems of
// org.freedesktop.FileManager1 on the session bus); when none answers, opens the folder.
Status reveal_path(const std::filesystem::path& path);

// The local paths the page may open: only the folders of files that the core saved during this
// run. Any thread.
class SavedFolders {
 public:
  void add_saved_file(const std::filesystem::path& file);
  // The folder of a saved file itself.
  bool admits(const std::filesystem::path& path) const;
  // Such a folder, or an entry directly in it.
  bool admits_item(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> folders_;  // links resolved
};

}  // namespace cv::os
