/*
 * Answers a thumbnail's local file from the thumb cache, fetching it from the service only when no
 * cached file exists. The key from path and stamp names the file, so a new stamp leads to a new
 * file. The reply is written through a budgeted cache writer and published under the final name.
 */
#include "previews/thumbnail.hpp"

#include "os/folders.hpp"
#include "previews/cache_budget.hpp"
#include "previews/cache_file.hpp"
#include "previews/cache_key.hpp"

namespace cv::previews {
namespace fs = std::filesystem;

std::optional<fs::path> fetch_thumbnail(const service::ApiClient& client, const fs::path& folder,
                                        std::string_view remote_path, std::string_view stamp) {
  const std::string key = cache_key(remote_path, stamp);
  fs::path target = folder / (key + ".webp");
  if (is_cached_file(target)) return target;

  (void)os::create_dirs(folder);  // a folder that cannot be made shows as the write's failure
  // The folder is made before this check, so a missing network client still leaves the folder
  // behind.
  if (!client.net_client) return std::nullopt;
  net::Request request = service::authed_request(client, net::Method::Get,
                                                 "/api/thumb?path=" + net::url_encode(remote_path));
  request.max_body_bytes = kMaxThumbnailBytes;
  request.max_error_body_bytes = service::kMaxErrorBodyBytes;  // its body is never used
  auto reply = client.net_client->send(std::move(request));
  if (!reply || reply->status < 200 || reply->status > 299 || reply->body.empty())
    return std::nullopt;

  auto writer = CacheFileWriter::create(folder, key, kThumbCacheBudget);
  // Any failing step (create, write or publish) gives nothing and no error text.
  if (!writer || !writer->write(reply->body) || !writer->publish(target)) return std::nullopt;
  return target;
}

}  // namespace cv::previews
