// The disk budgets of the two caches. The cached files of a folder (their final names, the key
// and an extension; not the temporaries of fetches under way) may hold up to the folder's budget
// in bytes; past it the oldest by modification time go first, down to nine tenths of the budget,
// so that the folder is not read again at every write. A folder is read once in the life of the
// process, to remove what killed runs left half-written and to count what is there; after that
// each published file is added to its count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace cv::previews {

inline constexpr uint64_t kThumbCacheBudget = uint64_t{256} << 20;
inline constexpr uint64_t kPreviewCacheBudget = uint64_t{2} << 30;

// Once per folder in the process: removes the temporary files that processes no longer running
// left and counts the bytes of the cached files. Later calls return at once. Blocking on the disk.
void open_cache_folder(const std::filesystem::path& folder);

// Counts `size` bytes of a file just published in the folder under `kept`; when the folder's
// cached files then hold more than `budget`, removes the oldest of them (never `kept`) until
// they hold at most nine tenths of it.
void add_to_cache_folder(const std::filesystem::path& folder, const std::filesystem::path& kept,
                         uint64_t size, uint64_t budget);

// Whether a name is a cached file's final name: 16 lower-case hexadecimal digits and a ".".
bool is_cached_name(std::string_view name);

}  // namespace cv::previews
