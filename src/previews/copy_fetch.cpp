#include "previews/copy_fetch.hpp"

#include "os/folders.hpp"
#include "previews/cache_file.hpp"
#include "previews/cache_folders.hpp"
#include "previews/cache_key.hpp"
#include "transfers/download.hpp"

namespace cv::previews {
namespace fs = std::filesystem;

Result<fs::path> cached_download(const service::ApiClient& client, const fs::path& folder,
                                 std::string_view remote_path, std::string_view stamp) {
  const std::string key = cache_key(remote_path, stamp);
  fs::path target = folder / (key + "." + copy_extension(remote_path));
  if (is_cached_file(target)) return target;

  (void)os::create_dirs(folder);  // a folder that cannot be made shows as the write's failure
  auto writer = CacheFileWriter::create(folder, key);
  if (!writer) return std::move(writer).take_error();
  transfers::DownloadTarget into(writer->temp_path());
  // The cache's mode while the copy is written, not only once it is whole.
  into.mode = kCacheFileMode;
  auto written =
      transfers::download_remote_file(client, remote_path, into, transfers::ProgressFn{});
  if (!written) return std::move(written).take_error();
  if (auto st = writer->publish(target); !st) return std::move(st).take_error();
  return target;
}

Result<fs::path> fetch_preview_copy(const App& app, std::string_view remote_path,
                                    std::string_view stamp) {
  auto client = service::current_session(app.state());
  if (!client) return std::move(client).take_error();
  auto folder = preview_folder(app);
  if (!folder) return std::move(folder).take_error();
  return cached_download(*client, *folder, remote_path, stamp);
}

}  // namespace cv::previews
