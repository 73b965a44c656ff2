// The folders of cached thumbnails and preview copies: "thumb" and "preview" under the cache
// folder of the application identifier. They are made (0700) when a file is first written.
#pragma once

#include <filesystem>

#include "platform/shell.hpp"
#include "util/result.hpp"

namespace cv {

// $XDG_CACHE_HOME/<identifier>, or "キャッシュ先を取得できません: " and the cause.
Result<std::filesystem::path> cache_root(const App& app);
Result<std::filesystem::path> thumb_folder(const App& app);
Result<std::filesystem::path> preview_folder(const App& app);

}  // namespace cv
