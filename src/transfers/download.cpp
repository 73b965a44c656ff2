/*
 * Downloads one remote file, or a remote folder as a ZIP, into a local file. download first checks
 * the session and the target path. For a folder it then asks the service, with check=1, whether
 * the archive may be built. It then calls stream_to_file, which opens the request, turns a non-2xx
 * reply into an error message and writes the body through DownloadFile. DownloadEvents turns each
 * step into a TransferEvent sent through a throttle. download records the written path in the
 * saved folders before it reports "done".
 */
#include "transfers/download.hpp"

#include <chrono>

#include "transfers/download_file.hpp"
#include "util/utf8.hpp"

namespace cv::transfers {
namespace {

using Clock = std::chrono::steady_clock;

bool success_status(long status) { return status >= 200 && status <= 299; }

// The page builds targets from names the service sends: a "." or ".." among the components
// could lead the file anywhere.
bool has_dot_component(const std::filesystem::path& dest) {
  // Iterating a path yields its components, so "a/../b" is refused while "a..b" is not.
  for (const auto& part : dest)
    if (part == "." || part == "..") return true;
  return false;
}

// A non-negative integer member that fits 64 bits, else 0.
uint64_t count_member(const json& reply, const char* key) {
  // A missing member, a negative integer, a float or a text all give 0; for example -3 gives 0 and
  // 42 gives 42.
  auto it = reply.find(key);
  if (it == reply.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0)
    return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

// The events of one download, all with its id, name, files counts and start.
class DownloadEvents {
 public:
  // file_index is 1-based, so index 3 means 2 files done before this one. A missing or zero index
  // gives 0, and a missing or zero count becomes 1.
  DownloadEvents(const EventSink& sink, TimeSource now, const DownloadRequest& r)
      : throttle_(sink, std::move(now)),
        name_(r.name),
        files_done_(r.file_index && *r.file_index > 0 ? *r.file_index - 1 : 0),
        files_total_(r.file_count && *r.file_count > 0 ? *r.file_count : 1) {}

  // Restarts the clock, so elapsed time counts from this call in download rather than from
  // construction.
  void start() { start_ = Clock::now(); }

  void send(const char* state, std::optional<std::string> message, uint64_t done, uint64_t total,
            uint64_t files_done, bool with_elapsed) {
    TransferEvent e;
    // The id is built only from the name, so two downloads with the same name share an id.
    e.id = "dl-" + name_;
    e.name = name_;
    e.kind = "download";
    e.done = done;
    e.total = total;
    e.state = state;
    e.message = std::move(message);
    e.files_done = files_done;
    e.files_total = files_total_;
    // The check events pass false here, so they carry an elapsed time of 0.
    e.elapsed = with_elapsed ? seconds_since(start_) : 0.0;
    throttle_.send(std::move(e));
  }

  void running(uint64_t done, uint64_t total) {
    send("running", std::nullopt, done, total, files_done_, true);
  }
  void check_passed(uint64_t count, uint64_t size) {
    // The check's size becomes the event's total, with 0 done.
    send("running", std::to_string(count) + " 項目を ZIP にまとめています", 0, size, files_done_,
         false);
  }
  void check_refused(const std::string& message) {
    send("error", message, 0, 0, files_done_, false);
  }
  // Counts this file as done and reports its byte count as both done and total.
  void finished(uint64_t bytes) { send("done", std::nullopt, bytes, bytes, files_done_ + 1, true); }
  void failed(const std::string& message) { send("error", message, 0, 0, files_done_, true); }

 private:
  TransferEventThrottle throttle_;
  std::string name_;
  uint64_t files_done_;
  uint64_t files_total_;
  Clock::time_point start_ = Clock::now();
};

// The folder check: nothing when the archive may be requested, else the refusal's message.
std::optional<std::string> check_folder(const service::ApiClient& client, const std::string& path,
                                        DownloadEvents& events) {
  auto reply = service::send_api_request(
      client,
      service::authed_request(client, net::Method::Get,
                              "/api/download?type=folder&check=1&path=" + net::url_encode(path)));
  // A failed check request is not reported; the archive is requested anyway.
  if (!reply) return std::nullopt;  // no check: the archive is requested anyway
  const json& value = *reply;
  // A reply that is not an object passes with a count and size of 0.
  if (!value.is_object()) {
    events.check_passed(0, 0);
    return std::nullopt;
  }
  // Only an explicit boolean false refuses; a missing or non-boolean "ok" passes.
  if (auto ok = value.find("ok"); ok != value.end() && ok->is_boolean() && !ok->get<bool>()) {
    std::string message = body_error_text(value).value_or("ZIP を作成できません");
    events.check_refused(message);
    return message;
  }
  events.check_passed(count_member(value, "count"), count_member(value, "size"));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> body_error_text(const json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("error");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string too_large_text(uint64_t max_bytes) {
  return "ファイルが上限の大きさ (" + std::to_string(max_bytes) + " バイト) を超えています";
}

Result<Written> stream_to_file(const service::ApiClient& client, std::string_view request_path,
                               const DownloadTarget& target, const ProgressFn& progress,
                               net::Share share) {
  if (!client.net_client) return fail("HTTP クライアントを作成できません");
  net::Request request = service::authed_request(client, net::Method::Get, request_path);
  request.share = share;
  auto opened = client.net_client->open(std::move(request));
  if (!opened) return std::move(opened).take_error();
  // The stream is owned by `opened`, which lives until the function returns.
  net::BodyStream& stream = **opened;
  const net::ReplyHead& head = stream.head();

  if (!success_status(head.status)) {
    // A body that breaks off or passes the bound counts as none: the status alone decides.
    const std::string body =
        net::read_bounded_body(stream, service::kMaxErrorBodyBytes).value_or(std::string());
    // The body is made valid UTF-8 before it is parsed; body_error_text gives nothing for a result
    // that is not an object.
    json value = parse_json(to_valid_utf8(body));
    if (auto text = body_error_text(value)) return fail(*text);
    return fail("ダウンロードに失敗しました (" + std::to_string(head.status) + " " +
                std::string(service::reason_phrase(head.status)) + ")");
  }

  // A missing Content-Length counts as 0. A declared length above max_bytes fails here, before any
  // file is created.
  const uint64_t total = head.content_length().value_or(0);
  if (target.max_bytes && total > *target.max_bytes) return fail(too_large_text(*target.max_bytes));
  // The file is created only after the status and length checks, so a refused reply leaves nothing
  // behind.
  auto file = DownloadFile::create(target.dest, target.unique, target.mode);
  if (!file) return std::move(file).take_error();
  if (progress) progress(0, total);

  uint64_t done = 0;
  std::string piece;
  while (true) {
    auto more = stream.read(piece);
    if (!more) return std::move(more).take_error();
    // false means the body has ended.
    if (!*more) break;
    if (piece.empty()) continue;
    // Compared against the room that is left, so the sum cannot overflow. With max 10, done 8 and
    // a 3-byte piece, 3 > 2 fails; the DownloadFile destructor then removes the temporary file.
    if (target.max_bytes && piece.size() > *target.max_bytes - done)
      return fail(too_large_text(*target.max_bytes));
    if (auto st = file->write(piece); !st) return std::move(st).take_error();
    done += piece.size();
    if (progress) progress(done, total);
  }
  if (auto st = file->commit(); !st) return std::move(st).take_error();
  return Written{file->target(), done};
}

Result<Written> download_remote_file(const service::ApiClient& client, std::string_view remote_path,
                                     const DownloadTarget& target, const ProgressFn& progress,
                                     net::Share share) {
  return stream_to_file(client, "/api/download?path=" + net::url_encode(remote_path), target,
                        progress, share);
}

Result<std::string> download(service::AppState& state, const DownloadRequest& request,
                             const EventSink& sink, TimeSource now) {
  auto client = service::current_session(state);
  if (!client) return std::move(client).take_error();

  DownloadEvents events(sink, std::move(now), request);
  events.start();
  // Checked before any request, so a dotted target makes no network call.
  if (has_dot_component(request.dest)) {
    events.failed(kDotTargetText);
    return fail(kDotTargetText);
  }
  const bool folder = request.kind == "folder";
  if (folder) {
    // check_refused has already sent the error event, so no failed event is sent here.
    if (auto refused = check_folder(*client, request.path, events)) return fail(*refused);
  }
  const DownloadTarget target(request.dest, request.unique);
  // Captures events by reference; the closure is used only during this call.
  ProgressFn progress = [&events](uint64_t done, uint64_t total) { events.running(done, total); };
  constexpr net::Share kShare = net::Share::Transfer;
  auto written =
      folder ? stream_to_file(*client,
                              "/api/download?type=folder&path=" + net::url_encode(request.path),
                              target, progress, kShare)
             : download_remote_file(*client, request.path, target, progress, kShare);
  if (!written) {
    events.failed(written.error());
    return std::move(written).take_error();
  }
  // Known before the page hears of the file, so that it may open the folder at once.
  state.saved_folders.add_saved_file(written->path);
  events.finished(written->bytes);
  // The native path is made valid UTF-8 for the answer.
  return to_valid_utf8(written->path.native());
}

}  // namespace cv::transfers
