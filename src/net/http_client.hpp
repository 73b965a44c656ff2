// HTTP client on libcurl's multi interface. One HttpClient is one connection pool, driven by
// one network thread of its own; any thread may send through it at once. Certificates are always
// verified (extra trust roots only through SSL_CERT_FILE / SSL_CERT_DIR), the proxy comes from
// the environment, and a redirect keeps Authorization and Cookie to the origin and never leaves
// https for http. Nothing is ever written to any diagnostic output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_message.hpp"
#include "util/result.hpp"

namespace cv::net {

// Sets up the HTTP library for the whole process. Called once, before any thread starts.
Status init_http_library();

// The text of a request whose reply, read whole, passes its Request::max_body_bytes.
inline constexpr const char* kReplyTooLarge = "サーバーの応答が大きすぎます";

// How long nothing may move, either way, before a request fails: five minutes, the wait of the
// clients users rely on, since a server may work that long on a request before the first byte
// of its answer (a ZIP of a folder, the join of a large upload).
inline constexpr long kIdleTimeoutSeconds = 300;

// The detail of the failure of a reply whose head gives Content-Length values that differ.
inline constexpr const char* kConflictingLength =
    "the reply's head gives Content-Length values that differ";

// How long one request may take once connected; a zero turns a bound off.
struct TimeLimits {
  long total_ms = 0;  // the whole request, its reply body included
  // Fails when fewer than `low_speed_bytes` a second move for `low_speed_s`. Bytes sent count
  // as well as bytes received, so a long upload is not cut while its body still goes out, but
  // a server that takes the request and then says nothing (no head, or no more of the body)
  // fails it after kIdleTimeoutSeconds by default.
  long low_speed_bytes = 1;
  long low_speed_s = kIdleTimeoutSeconds;
};

struct ClientOptions {
  long connect_timeout_ms = 20'000;
  // Every request fails once nothing moves for the idle time. A reply read whole (send) is also
  // bounded in all; a streamed body (open) only by its pace, so a long download or media
  // stream does not fail for being long.
  TimeLimits whole_reply{.total_ms = 3'600'000};
  TimeLimits streamed_reply{};
  bool follow_redirects = true;
  long max_redirects = 10;
  long max_idle_per_host = 12;
  // Connections to one host in use at once, in two shares (Request::share): a request beyond
  // its share's bound waits for a connection of that share to come free, never for one of the
  // other. Transfers hold theirs as long as their bodies take, so browsing keeps its own.
  long max_interactive_per_host = 16;
  long max_transfers_per_host = 16;
};

enum class Method { Get, Post };

// The connection share a request takes (ClientOptions): uploads and downloads are transfers,
// everything else (listings, thumbnails, search, previews, media) interactive.
enum class Share { Interactive, Transfer };

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // never shown in any diagnostic output
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  // Sent in place of `data` when set: a buffer the caller shares with the request, not copied.
  std::shared_ptr<const std::string> shared_data;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent as is with content_type
  std::string content_type;
  std::vector<MultipartPart> multipart;  // a multipart/form-data body when not empty
  // Asks for a gzip or Brotli body, decoded as it arrives. Only for answers whose bytes and
  // length as sent do not matter (JSON); never for downloads, ranges or media.
  bool accept_compressed = false;
  // In place of the client's limits for this request.
  std::optional<TimeLimits> limits;
  Share share = Share::Interactive;
  // The most a reply read whole (send) may hold, counted after decoding; past it the transfer
  // is ended at once and send fails with kReplyTooLarge. Zero for no bound. A streamed body
  // (open) is not bounded by it.
  uint64_t max_body_bytes = 0;
  // For open: a string whose room (not its text) receives the reply's body from its first
  // byte, so that a caller can keep one buffer from reply to reply; read_into hands it back with
  // the body.
  std::string body_room;
  // For open: the most body held unread before the transfer waits for its reader; zero for
  // kStreamBufferLimit.
  size_t stream_buffer_bytes = 0;
  // In place of max_body_bytes for a reply read whole whose status is outside 200-299: past it
  // the transfer is ended at once and send answers the reply with no body and `body_cut` set,
  // so that the status alone decides. Zero: max_body_bytes holds for every status.
  uint64_t max_error_body_bytes = 0;
  // Bytes of the request body sent so far and in all (the form's framing included); called on
  // the network thread, so it must return quickly.
  std::function<void(uint64_t sent, uint64_t total)> on_upload_progress;
};

struct Response : ReplyHead {
  std::string body;
  bool body_cut = false;  // an error body past max_error_body_bytes was dropped unread
};

// A reply whose body is read piece by piece by the caller, with back-pressure on the socket.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual const ReplyHead& head() const = 0;
  // Next piece of the body into `chunk`: true with data, false at the end of the body,
  // or the transport failure (a body that breaks off, stalls or passes a time limit).
  virtual Result<bool> read(std::string& chunk) = 0;
  // Appends the body to `body`, each piece whole, until it holds at least `at_least` bytes
  // (true: more may follow, for read or read_into) or the body ends (false), or the transport
  // failure. Into an empty `body` the unread body comes without a copy, in the string that
  // received it (the request's body_room at first), and `body`'s room takes its place.
  virtual Result<bool> read_into(std::string& body, size_t at_least);
};

// The rest of a streamed body when it holds at most `bound` bytes; nothing when it holds more
// (read no further than the bound) or breaks off.
std::optional<std::string> read_bounded_body(BodyStream& stream, uint64_t bound);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  static Result<std::shared_ptr<HttpClient>> create(const ClientOptions& options);

  // Sends and reads the whole reply; a transport failure is the client's description, and so
  // is a body or a head that breaks off; a body past the request's max_body_bytes is
  // kReplyTooLarge.
  // A URL without http/https scheme, or a header value holding a control character other than
  // tab, fails here without anything sent.
  virtual Result<Response> send(Request request) = 0;
  // Sends and answers once the final reply's head has arrived; the body follows through the
  // stream, which holds the client alive. Dropping the stream early ends its transfer.
  virtual Result<std::unique_ptr<BodyStream>> open(Request request) = 0;
};

}  // namespace cv::net
