// Downloads: one remote file, or a remote folder as the ZIP archive the service builds, streamed
// into a local file with "transfer" events as the pieces arrive.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/session.hpp"
#include "transfers/transfer_event.hpp"

namespace cv::transfers {

// Where a download goes: dest, or with `unique` a free name beside it when dest is taken.
struct DownloadTarget {
  DownloadTarget(std::filesystem::path dest, bool unique = false)
      : dest(std::move(dest)), unique(unique) {}  // NOLINT
  std::filesystem::path dest;
  bool unique = false;
  mode_t mode = 0666;  // of the new file from its creation on, before the user's mask
  // The most bytes the body may have: a longer one (by its Content-Length, or as it arrives)
  // fails with too_large_text and leaves no file.
  std::optional<uint64_t> max_bytes;
};

// The failure of a body longer than the target's max_bytes.
std::string too_large_text(uint64_t max_bytes);

// What a finished download wrote.
struct Written {
  std::filesystem::path path;
  uint64_t bytes = 0;
};

// The arguments of the command `download`.
struct DownloadRequest {
  std::string path;  // remote path
  std::string name;  // shown, and used in the event id
  std::string dest;  // local target
  std::string kind;  // "folder" selects the folder road
  bool unique = false;
  std::optional<uint64_t> file_index;  // 1-based position in a batch
  std::optional<uint64_t> file_count;
};

// The refusal of a target that holds a "." or ".." component; nothing is requested or created.
inline constexpr const char* kDotTargetText = "保存先のパスに \".\" や \"..\" は使えません";

// The body's "error" member when the body is an object and that member is a text.
std::optional<std::string> body_error_text(const json& body);

// GET request_path and stream its reply body into the target; the file appears complete at its
// place or not at all. A status outside 200-299 creates nothing and fails with the body's
// "error" text or "ダウンロードに失敗しました (<status> <reason>)". Calls progress (0, total)
// once the file is ready, then after each piece (total 0 without Content-Length). The request
// takes a connection of `share`: the command `download` one of the transfers, a copy that the
// user waits for to open it an interactive one.
Result<Written> stream_to_file(const service::ApiClient& client, std::string_view request_path,
                               const DownloadTarget& target, const ProgressFn& progress,
                               net::Share share = net::Share::Interactive);
// stream_to_file of "/api/download?path=<remote path>".
Result<Written> download_remote_file(const service::ApiClient& client, std::string_view remote_path,
                                     const DownloadTarget& target, const ProgressFn& progress,
                                     net::Share share = net::Share::Interactive);

// The command's body on the current session: its events go to `sink`, paced by `now`; the
// answer is the local path written.
Result<std::string> download(service::AppState& state, const DownloadRequest& request,
                             const EventSink& sink,
                             TimeSource now = &std::chrono::steady_clock::now);

}  // namespace cv::transfers
