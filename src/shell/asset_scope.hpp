// Local files served to the page: only regular files below the application's cache folder,
// its local data folder, the temporary folder or the download folder, links resolved on both
// sides before the comparison, and never the credential key.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/unique_fd.hpp"
#include "util/result.hpp"

namespace cv::shell {

// The policy of every asset answer: a document of the scope (an SVG, say) is sandboxed in an
// origin of its own, runs no script and reaches nothing outside; images, media and inline
// style of its own still show.
inline constexpr std::string_view kAssetContentSecurityPolicy =
    "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'; "
    "style-src 'unsafe-inline'";
// The same without the sandbox for a PDF document (application/pdf, never sniffed as anything
// else): the window's built-in PDF viewer shows nothing in a sandboxed origin. Its document
// still runs no script of its own and reaches nothing outside.
inline constexpr std::string_view kPdfAssetContentSecurityPolicy =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'";

struct AssetScope {
  std::vector<std::filesystem::path> roots;  // links resolved; folders that do not exist left out
  std::filesystem::path key_file;            // never served, wherever a link or copy names it
};

// This user's scope: $XDG_CACHE_HOME/<id>, $XDG_DATA_HOME/<id>, the temporary folder and the
// download folder, as they are now.
AssetScope asset_scope(std::string_view identifier);

// The fixed type of a file by its extension (letter case ignored); unknown ones are
// application/octet-stream, and markup that could run script is served as plain text.
std::string_view asset_mime_type(const std::filesystem::path& path);

// One answer of the asset address. A 200 or 206 answer keeps the file open at `offset`; its
// body is the next `length` bytes.
struct AssetResponse {
  int status = 404;
  std::string mime;
  // nosniff and kAssetContentSecurityPolicy (kPdfAssetContentSecurityPolicy) always; ranges
  std::vector<std::pair<std::string, std::string>> headers;
  os::UniqueFd file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Answers a request for `requested` (an absolute path) with an optional Range header value:
// 404 outside the scope, for a missing or not regular file and for the key file; 206 for one
// satisfiable byte range, 416 for an unsatisfiable one, 200 for the whole file otherwise.
AssetResponse serve_asset(const AssetScope& scope, const std::filesystem::path& requested,
                          std::optional<std::string_view> range);

// Reads the body of a 200 or 206 answer whole (small files and tests). Nothing on an error.
std::optional<std::string> read_asset_body(const AssetResponse& response);

// The local path named by the path part of an asset address: percent-decoded, absolute and
// free of NUL. Error: not such a path.
Result<std::filesystem::path> asset_path_from_address(std::string_view encoded);
// The path part of the asset address of a local path: every byte but unreserved ones and "/"
// percent-encoded.
std::string asset_address_path(const std::filesystem::path& path);

}  // namespace cv::shell
