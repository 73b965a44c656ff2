// Preview copies: whole local copies of remote files in the preview cache, fetched once per
// path and stamp and answered from the disk afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "commands/app_handle.hpp"
#include "service/session.hpp"
#include "util/result.hpp"

namespace cv::previews {

// The most bytes of a copy whose size the page's stamp does not give.
inline constexpr uint64_t kUnlistedCopyLimit = uint64_t{1} << 30;

// The size that the page's stamp ("<size>-<last modified>") gives, when it names one above 0;
// none for a stamp of another form.
std::optional<uint64_t> listed_size(std::string_view stamp);

// The copy of the remote file in `folder`, named by its key, "." and its extension as written
// (copy_extension). A regular file already under that name is answered without a request;
// otherwise the file is downloaded under a temporary name and moved there when whole, at most
// the stamp's size, else `unlisted_limit` bytes, and the folder kept within its budget. Error:
// the download's text (the service's "error", "ダウンロードに失敗しました (...)", a body past
// its bound, a transport or file failure) or the file system's description of the move.
Result<std::filesystem::path> cached_download(const service::ApiClient& client,
                                              const std::filesystem::path& folder,
                                              std::string_view remote_path, std::string_view stamp,
                                              uint64_t unlisted_limit = kUnlistedCopyLimit);

// cached_download into the preview folder on the current session; the session's and the cache
// folder's errors come first.
Result<std::filesystem::path> fetch_preview_copy(const AppHandle& app, std::string_view remote_path,
                                                 std::string_view stamp);

}  // namespace cv::previews
