/*
 * Fetches a whole remote file into the preview cache once and answers later calls from the disk.
 * cached_download builds the final name from cache_key and copy_extension and returns early when a
 * regular file already holds it. Otherwise it downloads into a CacheFileWriter's temporary and
 * publishes it. fetch_preview_copy supplies the current session and the preview folder.
 */
#include "previews/copy_fetch.hpp"

#include <errno.h>
#include <limits.h>

#include <charconv>

#include "os/folders.hpp"
#include "os/sys_error.hpp"
#include "previews/cache_budget.hpp"
#include "previews/cache_file.hpp"
#include "previews/cache_folders.hpp"
#include "previews/cache_key.hpp"
#include "transfers/download.hpp"

namespace cv::previews {
namespace fs = std::filesystem;

// For "2048-abc" the digits before the first dash give 2048; "0-x", "-x", "12a-x" and a size past
// uint64_t all give none.
std::optional<uint64_t> listed_size(std::string_view stamp) {
  const size_t dash = stamp.find('-');
  if (dash == std::string_view::npos) return std::nullopt;  // not the page's form
  const std::string_view digits = stamp.substr(0, dash);
  uint64_t size = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || size == 0)
    return std::nullopt;
  return size;
}

Result<fs::path> cached_download(const service::ApiClient& client, const fs::path& folder,
                                 std::string_view remote_path, std::string_view stamp,
                                 uint64_t unlisted_limit) {
  const std::string key = cache_key(remote_path, stamp);
  const std::string name = key + "." + copy_extension(remote_path);
  // NAME_MAX bounds this one component, so a long extension fails here before any request is made.
  if (name.size() > NAME_MAX) return os::errno_error(ENAMETOOLONG);
  fs::path target = folder / name;
  // A link or folder under the name is not a hit, so the download runs.
  if (is_cached_file(target)) return target;

  (void)os::create_dirs(folder);  // a folder that cannot be made shows as the write's failure
  auto writer = CacheFileWriter::create(folder, key, kPreviewCacheBudget);
  if (!writer) return std::move(writer).take_error();
  transfers::DownloadTarget into(writer->temp_path());
  // The cache's mode while the copy is written, not only once it is whole.
  into.mode = kCacheFileMode;
  // A stamp that gives a size bounds the download to that many bytes; otherwise unlisted_limit
  // applies, 1 GiB by default.
  into.max_bytes = listed_size(stamp).value_or(unlisted_limit);
  auto written =
      transfers::download_remote_file(client, remote_path, into, transfers::ProgressFn{});
  if (!written) return std::move(written).take_error();
  // When the download or publish fails, the writer's destructor removes the temporary unless
  // publish already cleared it.
  if (auto st = writer->publish(target); !st) return std::move(st).take_error();
  return target;
}

Result<fs::path> fetch_preview_copy(const AppHandle& app, std::string_view remote_path,
                                    std::string_view stamp) {
  auto client = service::current_session(app.state());
  if (!client) return std::move(client).take_error();
  auto folder = preview_folder(app);
  if (!folder) return std::move(folder).take_error();
  return cached_download(*client, *folder, remote_path, stamp);
}

}  // namespace cv::previews
