/*
 * Names the thumb and preview folders below the per-identifier cache root and, through
 * open_cache_folder, gives each one its first scan.
 */
#include "previews/cache_folders.hpp"

#include "config/context.hpp"
#include "os/folders.hpp"
#include "previews/cache_budget.hpp"

namespace cv::previews {
namespace fs = std::filesystem;
namespace {

Result<fs::path> below_root(const AppHandle& app, const char* name) {
  auto root = cache_root(app);
  // A root error passes through unchanged, with its text prefix.
  if (!root) return root;
  return *root / name;
}

}  // namespace

Result<fs::path> cache_root(const AppHandle& app) {
  auto base = os::cache_dir();
  if (!base) return fail("キャッシュ先を取得できません: " + base.error());
  return *base / app.context().identifier;
}

Result<fs::path> thumb_folder(const AppHandle& app) { return below_root(app, "thumb"); }
Result<fs::path> preview_folder(const AppHandle& app) { return below_root(app, "preview"); }

std::vector<fs::path> cache_folders(const AppHandle& app) {
  std::vector<fs::path> folders;
  // A folder that cannot be named is left out, and its error is dropped.
  for (auto folder : {thumb_folder(app), preview_folder(app)})
    if (folder) folders.push_back(std::move(*folder));
  return folders;
}

void remove_cache_leftovers(const std::vector<fs::path>& folders) {
  // A folder already opened in this process costs only the lookup and its lock.
  for (const fs::path& folder : folders) open_cache_folder(folder);
}

}  // namespace cv::previews
