/*
 * Sends a batch of local files into a remote folder. run_upload takes the current session, gathers
 * the entries of the dropped paths, asks the service for each remote folder, then uploads the
 * files in order through upload_file, which chooses one multipart request or the chunked road.
 * Each file gets an UploadProgress holding a copy of the batch counters as they stand when it
 * starts; run_upload advances those counters only after a file succeeds, and all progress objects
 * share one TransferEventThrottle. Failures are collected as "name: error" texts and do not stop
 * the batch.
 */
#include "transfers/upload.hpp"

#include <errno.h>
#include <sys/stat.h>

#include "os/sys_error.hpp"
#include "service/remote_files.hpp"
#include "transfers/local_read.hpp"

namespace cv::transfers {
namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string after_last_slash(const std::string& text) {
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The whole file, which must still have the length `size`.
Result<std::string> read_whole_file(const std::filesystem::path& path, uint64_t size) {
  auto fd = open_regular_file(path);
  if (!fd) return std::move(fd).take_error();
  // Example: a size of 10 gives an 11-byte buffer. Reading 11 bytes means the file grew and fewer
  // than 10 means it shrank; both fail with kFileChangedText.
  std::string bytes(static_cast<size_t>(size) + 1, '\0');  // one byte more shows a file that grew
  auto n = read_up_to(fd->get(), bytes.data(), bytes.size());
  if (!n) return std::move(n).take_error();
  if (*n != size) return fail(kFileChangedText);
  bytes.resize(*n);
  return bytes;
}

// Whether the single request can carry the name: its form gives the name only as the file part's
// file name, where the HTTP client writes '"', CR and LF as %22, %0D and %0A, and the service
// keeps what it reads there. The chunked road names the file by its path, a form value.
bool form_file_name_keeps(std::string_view name) {
  return name.find_first_of("\"\r\n") == std::string_view::npos;
}

// POST /api/upload with one file whole.
Status send_single(const service::ApiClient& client, const std::string& target,
                   const std::string& file_name, std::string bytes) {
  const size_t slash = target.rfind('/');
  // The target "a/b/c.txt" gives the folder "a/b"; a target without a slash gives an empty folder.
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash);
  net::Request request = service::authed_request(client, net::Method::Post, "/api/upload");
  request.multipart.push_back({"path", std::move(folder), std::nullopt, std::nullopt});
  request.multipart.push_back({"on_conflict", "overwrite", std::nullopt, std::nullopt});
  request.multipart.push_back({"dedup", "0", std::nullopt, std::nullopt});
  request.multipart.push_back({"files", std::move(bytes), file_name, "application/octet-stream"});
  request.share = net::Share::Transfer;
  auto reply = service::send_api_request(client, std::move(request));
  if (!reply) return std::move(reply).take_error();
  return ok_status();
}

}  // namespace

TransferEvent UploadProgress::event(const char* state, uint64_t done, uint64_t files_done) const {
  TransferEvent e;
  e.id = "ul-" + name_;
  e.name = name_;
  e.kind = "upload";
  e.done = done;
  e.total = batch_.total_bytes;
  e.state = state;
  e.files_done = files_done;
  e.files_total = batch_.files_total;
  e.elapsed = seconds_since(batch_.start);
  return e;
}

void UploadProgress::operator()(uint64_t done, uint64_t) const {
  events_->send(event("running", batch_.done_bytes + done, batch_.uploaded));
}

void UploadProgress::finished(uint64_t size) const {
  events_->send(event("done", batch_.done_bytes + size, batch_.uploaded + 1));
}

void UploadProgress::failed(const std::string& message) const {
  TransferEvent e = event("error", batch_.done_bytes, batch_.uploaded);
  e.message = message;
  events_->send(std::move(e));
}

Status upload_file(const service::ApiClient& client, const std::filesystem::path& local_path,
                   const std::string& target, const ProgressFn& progress) {
  struct stat st {};
  if (::stat(local_path.c_str(), &st) != 0) return fail(os::system_error_text(errno));
  const auto size = static_cast<uint64_t>(st.st_size);
  // A path with no last component, such as "/", is sent under the name "upload.bin".
  const std::string file_name = last_component(local_path).value_or("upload.bin");
  if (size > kUploadChunkSize || !form_file_name_keeps(file_name))
    return upload_chunked(client, local_path, target, file_name, size, progress);

  auto bytes = read_whole_file(local_path, size);
  if (!bytes) return std::move(bytes).take_error();
  const uint64_t n = bytes->size();
  // The single request reports progress only before and after it is sent, with no steps in
  // between.
  if (progress) progress(0, n);
  if (auto st = send_single(client, target, file_name, std::move(*bytes)); !st) return st;
  if (progress) {
    progress(n, n);
    progress(size, size);
  }
  return ok_status();
}

Result<json> run_upload(service::AppState& state, const std::vector<std::string>& paths,
                        const std::string& dir, const EventSink& sink, TimeSource now) {
  auto client = service::current_session(state);
  if (!client) return std::move(client).take_error();

  auto collected = collect_dropped(paths);
  if (!collected) return std::move(collected).take_error();
  const std::vector<UploadEntry> entries = std::move(*collected);
  if (entries.empty()) return fail("アップロードするファイルがありません");

  const std::string base = without_trailing_slashes(dir);
  // Example with base "up": the folder "a/b" gives a mkdir of "b" in "up/a". The folder "a" has no
  // slash, so it is made in `dir` exactly as given, trailing slashes included.
  for (const std::string& folder : remote_folders(entries)) {
    const size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    const std::string parent =
        slash == std::string::npos ? dir : base + "/" + folder.substr(0, slash);
    (void)service::api_mkdir(*client, parent,
                             name);  // a folder that exists, or a refusal, stops nothing
  }

  UploadProgress::Batch batch;
  // Total bytes come from the sizes recorded when the entries were made, not from the stat that
  // upload_file performs later.
  for (const auto& e : entries) batch.total_bytes += e.size;
  batch.files_total = entries.size();
  // The elapsed value of every event counts from this batch start, not from the start of each
  // file.
  batch.start = std::chrono::steady_clock::now();
  json errors = json::array();
  TransferEventThrottle events(sink, std::move(now));

  for (const UploadEntry& entry : entries) {
    const std::string name = after_last_slash(entry.rel_path);
    // Built anew for each file, so its Batch copy reflects only the files finished before it.
    const UploadProgress progress(events, name, batch);
    Status sent =
        upload_file(*client, entry.local_path, base + "/" + entry.rel_path, std::cref(progress));
    if (sent) {
      // The "done" event goes out before the counters move, which is why finished adds the file's
      // size and one more file itself.
      progress.finished(entry.size);
      batch.uploaded += 1;
      batch.done_bytes += entry.size;
    } else {
      std::string message = name + ": " + sent.error();
      // A failed file's event reports the batch's bytes without any of its own. The file counts
      // toward neither uploaded nor done_bytes.
      progress.failed(message);
      errors.push_back(std::move(message));
    }
  }
  return json{{"dir", dir},
              {"errors", std::move(errors)},
              {"total", batch.files_total},
              {"uploaded", batch.uploaded}};
}

}  // namespace cv::transfers
