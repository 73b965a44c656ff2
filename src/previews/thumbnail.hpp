// Thumbnails in the thumb cache: "<key>.webp", fetched once per path and stamp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "service/session.hpp"

namespace cv::previews {

// The most a thumbnail's body may hold: it is read whole into memory before it is written.
inline constexpr uint64_t kMaxThumbnailBytes = 16ull * 1024 * 1024;

// The thumbnail's file in `folder`: a regular file already there is answered without a
// request; otherwise GET "/api/thumb?path=" and the whole body is written, under a temporary
// name first. Nothing when the request fails, its status is outside 200-299, its body is empty
// or larger than kMaxThumbnailBytes, or the file cannot be written or moved (the page then
// keeps its icon).
std::optional<std::filesystem::path> fetch_thumbnail(const service::ApiClient& client,
                                                     const std::filesystem::path& folder,
                                                     std::string_view remote_path,
                                                     std::string_view stamp);

}  // namespace cv::previews
