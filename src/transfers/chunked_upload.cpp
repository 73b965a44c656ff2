/*
 * Uploads one local file in chunks and then asks the service to join them. upload_chunked reads
 * the file in order into shared buffers and passes each buffer to start_chunk, which runs
 * upload_chunk on a waited task and returns its future. The futures sit in a deque and are awaited
 * oldest first. When kMaxChunksInFlight are outstanding, the oldest is awaited before the next
 * chunk is read. A buffer that its finished task no longer holds goes to a spare list for reuse.
 * Once every chunk has succeeded, a finalize request with the same upload id and the chunk count
 * follows.
 */
#include "transfers/chunked_upload.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "os/task_pool.hpp"
#include "transfers/local_read.hpp"
#include "util/fnv1a.hpp"

namespace cv::transfers {
namespace {

// A multipart text field: its name and value, with neither a file name nor a content type.
net::MultipartPart text_part(std::string name, std::string value) {
  return {std::move(name), std::move(value), std::nullopt, std::nullopt};
}

using Buffer = std::shared_ptr<std::string>;

// An outstanding chunk task, the length it sends and the buffer it sends from.
struct PendingChunk {
  // Filled through the task's promise; get() rethrows an exception the task stored.
  std::future<Status> result;
  uint64_t length = 0;
  // Kept here as well, so await_oldest can tell from the use count whether the task still holds
  // the buffer.
  Buffer buffer;
};

// What one chunk task owns.
struct ChunkJob {
  // Each chunk gets a client of its own, built in upload_chunked from the caller's settings.
  service::ApiClient client;
  std::string target, upload_id, file_name;
  uint64_t index = 0, total = 0;
  std::shared_ptr<const std::string> chunk;
};

Result<PendingChunk> start_chunk(std::shared_ptr<ChunkJob> job, Buffer buffer) {
  auto promise = std::make_shared<std::promise<Status>>();
  // Brace initialization runs in member order, so the size is read before the buffer is moved into
  // the third member.
  PendingChunk pending{promise->get_future(), buffer->size(), std::move(buffer)};
  // The command's task waits on its chunks, so they run beyond the bound of command tasks.
  Status started = os::spawn_waited_task([promise, job = std::move(job)] {
    // Any exception from upload_chunk is stored in the promise, so it reaches await_chunk and does
    // not escape the task.
    try {
      promise->set_value(upload_chunk(job->client, std::move(job->target),
                                      std::move(job->upload_id), std::move(job->file_name),
                                      job->index, job->total, std::move(job->chunk)));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // A task that could not be spawned drops the job, and its error is wrapped by upload_task_error.
  if (!started) return upload_task_error(started.error());
  return pending;
}

// The chunk's result in its turn; a task that ended without one is the task's failure.
Status await_chunk(PendingChunk& pending) {
  try {
    // Blocks until the task has set the promise.
    return pending.result.get();
  } catch (const std::exception& e) {
    return upload_task_error(e.what());
  }
}

}  // namespace

std::string make_upload_id(std::string_view target, std::string_view file_name,
                           std::chrono::system_clock::time_point now) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The hash chains the target and then the file name, so the same pair in the same millisecond
  // gives the same id.
  const uint64_t hash = fnv1a64_update(fnv1a64(target), file_name);
  // For example, 1500 ms after the epoch gives "u1500_" followed by the decimal hash; a negative
  // count is clamped to 0.
  return "u" + std::to_string(ms > 0 ? static_cast<uint64_t>(ms) : 0) + "_" + std::to_string(hash);
}

Error upload_task_error(std::string_view cause) {
  return fail("アップロードタスクが失敗しました: " + std::string(cause));
}

Status upload_chunk(const service::ApiClient& client, std::string target, std::string upload_id,
                    std::string file_name, uint64_t index, uint64_t total,
                    std::shared_ptr<const std::string> chunk) {
  net::Request request = service::authed_request(client, net::Method::Post, "/api/upload-chunk");
  request.multipart.push_back(text_part("path", std::move(target)));
  request.multipart.push_back(text_part("upload_id", std::move(upload_id)));
  request.multipart.push_back(text_part("index", std::to_string(index)));
  request.multipart.push_back(text_part("total", std::to_string(total)));
  // The chunk's bytes travel under the file part's file name, attached through shared_data rather
  // than as the part's text.
  net::MultipartPart file{"file", {}, std::move(file_name), "application/octet-stream"};
  file.shared_data = std::move(chunk);
  request.multipart.push_back(std::move(file));
  request.share = net::Share::Transfer;
  auto reply = service::send_api_request(client, std::move(request));
  if (!reply) return std::move(reply).take_error();
  return ok_status();
}

Status upload_chunked(const service::ApiClient& client, const std::filesystem::path& local_path,
                      const std::string& target, const std::string& file_name, uint64_t size,
                      const ProgressFn& progress) {
  // An empty file too goes as one chunk, which is empty.
  const uint64_t chunk_count =
      std::max<uint64_t>(1, size / kUploadChunkSize + (size % kUploadChunkSize ? 1 : 0));
  const std::string upload_id = make_upload_id(target, file_name, std::chrono::system_clock::now());
  auto fd = open_regular_file(local_path);
  if (!fd) return std::move(fd).take_error();

  // Left unawaited when the file fails: those tasks run on with their buffers and their results
  // are dropped.
  std::deque<PendingChunk> pending;
  std::vector<Buffer> spare;  // buffers whose tasks have been awaited
  uint64_t done = 0;
  // Awaits in chunk order, so progress only grows even when later chunks finish first.
  auto await_oldest = [&]() -> Status {
    PendingChunk oldest = std::move(pending.front());
    pending.pop_front();
    if (auto st = await_chunk(oldest); !st) return st;
    // Reused only when no other owner is left; otherwise a later chunk allocates a fresh buffer.
    if (oldest.buffer.use_count() == 1) spare.push_back(std::move(oldest.buffer));
    done += oldest.length;
    if (progress) progress(std::min(done, size), size);
    return ok_status();
  };

  for (uint64_t i = 0; i < chunk_count; ++i) {
    // For the third chunk of 20,971,520 bytes this is 20,971,520 - 16,777,216 = 4,194,304. Since i
    // < chunk_count, the subtraction cannot go below zero.
    const uint64_t expected = std::min<uint64_t>(kUploadChunkSize, size - i * kUploadChunkSize);
    Buffer buffer;
    if (spare.empty()) {
      buffer = std::make_shared<std::string>();
    } else {
      buffer = std::move(spare.back());
      spare.pop_back();
    }
    // A reused buffer is resized to this chunk's length before it is filled.
    buffer->resize(expected);
    auto filled = read_up_to(fd->get(), buffer->data(), buffer->size());
    if (!filled) return std::move(filled).take_error();
    if (*filled < expected) return fail(kFileChangedText);  // the file became shorter
    // The last chunk probes for one more byte, so a file that grew past `size` is caught before
    // anything is finalized.
    if (i + 1 == chunk_count) {
      char extra = 0;
      auto more = read_up_to(fd->get(), &extra, 1);
      if (!more) return std::move(more).take_error();
      if (*more > 0) return fail(kFileChangedText);  // the file grew
    }
    // The job copies the target, id and name, and shares the buffer with the pending entry.
    auto job = std::make_shared<ChunkJob>(
        ChunkJob{service::new_api_client(client.net_client, client.base_url, client.credential,
                                         client.account_root),
                 target, upload_id, file_name, i, chunk_count, buffer});
    auto started = start_chunk(std::move(job), std::move(buffer));
    if (!started) return std::move(started).take_error();
    pending.push_back(std::move(*started));
    // Waiting here keeps at most kMaxChunksInFlight tasks, and so that many buffers, in use at
    // once.
    if (pending.size() == kMaxChunksInFlight) {
      if (auto st = await_oldest(); !st) return st;
    }
  }
  while (!pending.empty()) {
    if (auto st = await_oldest(); !st) return st;
  }
  // The file is closed before the finalize, which may run for a long time.
  fd->reset();

  net::Request request = service::authed_request(client, net::Method::Post, "/api/upload-finalize");
  request.multipart.push_back(text_part("path", target));
  request.multipart.push_back(text_part("upload_id", upload_id));
  // The service is told the chunk count, not the byte size.
  request.multipart.push_back(text_part("total", std::to_string(chunk_count)));
  request.share = net::Share::Transfer;
  request.limits = kFinalizeLimits;
  auto reply = service::send_api_request(client, std::move(request));
  if (!reply) return std::move(reply).take_error();
  // The last progress call comes only after the finalize has succeeded.
  if (progress) progress(size, size);
  return ok_status();
}

}  // namespace cv::transfers
