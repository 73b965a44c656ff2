// Preview copies: whole local copies of remote files in the preview cache, fetched once per
// path and stamp and answered from the disk afterwards.
#pragma once

#include <filesystem>
#include <string_view>

#include "commands/app.hpp"
#include "service/session.hpp"
#include "util/result.hpp"

namespace cv::previews {

// The copy of the remote file in `folder`, named by its key, "." and its extension (only
// A-Z a-z 0-9 _ - kept). A regular file already under that name is answered without a request;
// otherwise the file is downloaded under a temporary name and moved there when whole. Error:
// the download's text (the service's "error", "ダウンロードに失敗しました (...)", a transport
// or file failure) or the file system's description of the move.
Result<std::filesystem::path> cached_download(const service::ApiClient& client,
                                              const std::filesystem::path& folder,
                                              std::string_view remote_path, std::string_view stamp);

// cached_download into the preview folder on the current session; the session's and the cache
// folder's errors come first.
Result<std::filesystem::path> fetch_preview_copy(const App& app, std::string_view remote_path,
                                                 std::string_view stamp);

}  // namespace cv::previews
