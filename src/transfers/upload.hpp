// Uploads: local files and dropped folders into a remote folder. The remote folders come first,
// then the files one after another, each with its "transfer" events; the answer counts what was
// sent and names what failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "service/session.hpp"
#include "transfers/chunked_upload.hpp"
#include "transfers/transfer_event.hpp"
#include "transfers/upload_entries.hpp"

namespace cv::transfers {

// The progress callback of one file of a batch: "running" events whose done counts the whole
// batch. The batch values are those of the moment the file begins.
class UploadProgress {
 public:
  struct Batch {
    uint64_t done_bytes = 0;
    uint64_t total_bytes = 0;
    uint64_t uploaded = 0;
    uint64_t files_total = 0;
    std::chrono::steady_clock::time_point start;
  };

  // The events go through the batch's throttle, which must outlive this.
  UploadProgress(TransferEventThrottle& events, std::string name, Batch batch)
      : events_(&events), name_(std::move(name)), batch_(batch) {}

  // Sends one "running" event; `total` is not used (the batch's total is).
  void operator()(uint64_t done, uint64_t total) const;
  // The file's final event: "done" with done = the batch's done plus `size`, or "error" with
  // the message.
  void finished(uint64_t size) const;
  void failed(const std::string& message) const;

 private:
  TransferEvent event(const char* state, uint64_t done, uint64_t files_done) const;

  TransferEventThrottle* events_;
  std::string name_;
  Batch batch_;
};

// Sends one file to the remote path `target` (its name included): one multipart request up to
// kUploadChunkSize, chunks above, and chunks also for a name with '"', CR or LF, which the
// single request cannot carry as it is. A file whose length changes while it is read fails with
// kFileChangedText.
Status upload_file(const service::ApiClient& client, const std::filesystem::path& local_path,
                   const std::string& target, const ProgressFn& progress);

// The command's body on the current session: the UploadReport {"dir","errors","total","uploaded"}.
// Its events go to `sink`, paced by `now`.
Result<json> run_upload(service::AppState& state, const std::vector<std::string>& paths,
                        const std::string& dir, const EventSink& sink,
                        TimeSource now = &std::chrono::steady_clock::now);

}  // namespace cv::transfers
