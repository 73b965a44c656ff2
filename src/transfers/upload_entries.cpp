/*
 * Gathers the files of dropped paths and derives the remote folders that must hold them. TreeWalk
 * walks one folder depth first and records each walked folder by device and inode. It queues links
 * to folders and walks them once the tree is done, skipping any folder already walked, and it
 * stops adding entries at the bound. collect_dropped runs one such walk per dropped folder and
 * adds dropped files directly. remote_folders turns the entries' rel_paths into a list of folders
 * with parents first.
 */
#include "transfers/upload_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "util/c_handle.hpp"
#include "util/utf8.hpp"

namespace cv::transfers {
namespace fs = std::filesystem;
namespace {

using DirPtr = c_handle<DIR, ::closedir>;

using FolderId = std::pair<dev_t, ino_t>;

// A link to a folder, walked once the tree it lies in has been.
struct FolderLink {
  fs::path path;
  std::string rel;
  FolderId target;
};

class TreeWalk {
 public:
  TreeWalk(std::vector<UploadEntry>& entries, size_t max_entries)
      : entries_(entries), max_entries_(max_entries) {}

  // False when the entries reached their bound.
  bool run(const fs::path& folder, const std::string& prefix) {
    struct stat st {};
    // The root is marked as walked so that a link inside the tree leading back to it adds nothing.
    if (::stat(folder.c_str(), &st) == 0) walked_.insert({st.st_dev, st.st_ino});
    walk(folder, prefix);
    // Links found meanwhile are added at the back, so they are taken too.
    for (size_t i = 0; i < links_.size() && !full_; ++i) {
      // Copied rather than referenced, because walk may push_back into links_ and move its
      // storage.
      FolderLink link = links_[i];
      if (walked_.insert(link.target).second) walk(link.path, link.rel);
    }
    return !full_;
  }

 private:
  void walk(const fs::path& folder, const std::string& prefix) {
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir) return;
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const fs::path full = folder / e->d_name;
      const std::string rel = prefix + "/" + to_valid_utf8(name);
      struct stat own {};
      // The unfollowed stat tells a link from a real folder; the followed stat below gives the
      // kind and size of what the entry leads to.
      const bool is_link =
          ::fstatat(::dirfd(dir.get()), e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(own.st_mode);
      struct stat st {};
      const bool known = ::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) == 0;  // links followed
      if (known && S_ISDIR(st.st_mode)) {
        const FolderId id{st.st_dev, st.st_ino};
        if (is_link)
          links_.push_back({full, rel, id});
        else if (walked_.insert(id).second)
          walk(full, rel);
        if (full_) return;
        continue;
      }
      // The bound is checked before each push. With max_entries 3, three files fit, and a fourth
      // sets full_, which ends every walk above this one.
      if (entries_.size() >= max_entries_) {
        full_ = true;
        return;
      }
      // Anything that is not a folder becomes an entry, including one whose followed stat fails;
      // that entry gets size 0.
      entries_.push_back({full, rel, known ? static_cast<uint64_t>(st.st_size) : 0});
    }
  }

  std::vector<UploadEntry>& entries_;
  const size_t max_entries_;
  std::set<FolderId> walked_;
  std::vector<FolderLink> links_;
  bool full_ = false;
};

Error too_many_files(size_t max_entries) {
  return fail("アップロードするファイルが多すぎます（一度に " + std::to_string(max_entries) +
              " 件まで）");
}

size_t depth(const std::string& folder) {
  // Example: "a/b" holds one slash, so its depth is 2.
  return static_cast<size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

}  // namespace

std::optional<std::string> last_component(const fs::path& path) {
  std::string_view text = path.native();
  for (;;) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.ends_with("/.")) {
      text.remove_suffix(1);
      continue;
    }
    break;
  }
  // "." and "/" have no name, and neither does any path whose last part is "..".
  if (text.empty() || text == ".") return std::nullopt;
  const size_t slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last == "..") return std::nullopt;
  return to_valid_utf8(last);
}

bool collect_upload_files(const fs::path& folder, const std::string& prefix,
                          std::vector<UploadEntry>& entries, size_t max_entries) {
  return TreeWalk(entries, max_entries).run(folder, prefix);
}

Result<std::vector<UploadEntry>> collect_dropped(const std::vector<std::string>& paths,
                                                 size_t max_entries) {
  std::vector<UploadEntry> entries;
  for (const std::string& text : paths) {
    const fs::path path(text);
    struct stat st {};
    // stat follows links, so a dropped link counts as whatever it leads to; missing paths are
    // skipped.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Each dropped folder gets a fresh walk, so its set of walked folders starts empty.
      if (!collect_upload_files(path, last_component(path).value_or("folder"), entries,
                                max_entries))
        return too_many_files(max_entries);
    } else if (S_ISREG(st.st_mode)) {
      if (entries.size() >= max_entries) return too_many_files(max_entries);
      entries.push_back(
          {path, last_component(path).value_or(""), static_cast<uint64_t>(st.st_size)});
    }
  }
  return entries;
}

std::optional<std::string> rel_parent_dir(const UploadEntry& entry) {
  const size_t slash = entry.rel_path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return entry.rel_path.substr(0, slash);
}

void sort_by_depth(std::vector<std::string>& folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return depth(a) < depth(b); });
}

std::vector<std::string> remote_folders(const std::vector<UploadEntry>& entries) {
  std::vector<std::string> folders;
  for (const auto& e : entries)
    if (auto dir = rel_parent_dir(e)) folders.push_back(std::move(*dir));
  // Sorting and then unique removes duplicates; the stable depth sort keeps the alphabetical order
  // within each depth.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  sort_by_depth(folders);
  return folders;
}

}  // namespace cv::transfers
