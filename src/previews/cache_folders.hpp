// The folders of cached thumbnails and preview copies: "thumb" and "preview" under the cache
// folder of the application identifier. They are made (0700) when a file is first written.
#pragma once

#include <filesystem>
#include <vector>

#include "commands/app_handle.hpp"
#include "util/result.hpp"

namespace cv::previews {

// $XDG_CACHE_HOME/<identifier>, or "キャッシュ先を取得できません: " and the cause.
Result<std::filesystem::path> cache_root(const AppHandle& app);
Result<std::filesystem::path> thumb_folder(const AppHandle& app);
Result<std::filesystem::path> preview_folder(const AppHandle& app);

// The thumb and preview folders, those that can be named.
std::vector<std::filesystem::path> cache_folders(const AppHandle& app);

// Removes from the folders the temporary files that processes no longer running left (a run
// killed while it fetched) and counts their cached files (open_cache_folder). Blocking on the
// disk: called on a task at start.
void remove_cache_leftovers(const std::vector<std::filesystem::path>& folders);

}  // namespace cv::previews
