// Files above kUploadChunkSize (and files whose name the single request cannot carry) go in
// chunks of that size, each from a task of its own with at most kMaxChunksInFlight
// outstanding, all under one upload id, and are then joined by the service on a finalize
// request.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "service/session.hpp"
#include "transfers/transfer_event.hpp"

namespace cv::transfers {

inline constexpr uint64_t kUploadChunkSize = 8'388'608;
inline constexpr size_t kMaxChunksInFlight = 4;

// The limits of the finalize request: the service joins the chunks before it answers, which
// for a large file may take longer than any idle time, so only the session's hour bounds it.
inline constexpr net::TimeLimits kFinalizeLimits{
    .total_ms = service::kRequestTimeoutMs, .low_speed_bytes = 0, .low_speed_s = 0};

// "u{ms since 1970}_{FNV-1a of target and file name}"; ms 0 before 1970.
std::string make_upload_id(std::string_view target, std::string_view file_name,
                           std::chrono::system_clock::time_point now);

// "アップロードタスクが失敗しました: " and the cause.
Error upload_task_error(std::string_view cause);

// POST /api/upload-chunk with one chunk; owns everything it is given, the chunk shared with the
// request that sends it.
Status upload_chunk(const service::ApiClient& client, std::string target, std::string upload_id,
                    std::string file_name, uint64_t index, uint64_t total,
                    std::shared_ptr<const std::string> chunk);

// Sends the file in chunks (one at least, empty for an empty file) and finalizes it; progress
// after each chunk in chunk order and after the finalize. A file whose length differs from
// `size` while it is read fails with kFileChangedText. On a failure the chunk tasks still
// outstanding run to their end unawaited and nothing is finalized. At most kMaxChunksInFlight
// chunk buffers exist for the file; a buffer whose task has been awaited is filled again for a
// later chunk.
Status upload_chunked(const service::ApiClient& client, const std::filesystem::path& local_path,
                      const std::string& target, const std::string& file_name, uint64_t size,
                      const ProgressFn& progress);

}  // namespace cv::transfers
