// One request in flight: its curl handles, made from a Request and the client's settings, and
// what the network thread shares with the caller who waits for the head, the body or the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/curl_handles.hpp"
#include "net/http_client.hpp"
#include "net/http_message.hpp"
#include "util/result.hpp"

namespace cv::net {

// A streamed reply holds at most about this much unread body before the socket is paused,
// unless its request asks for another bound.
inline constexpr size_t kStreamBufferLimit = size_t{256} * 1024;

// A large part of a multipart body, read by libcurl straight from the request's own text.
struct PartReader {
  const std::string* data = nullptr;
  size_t pos = 0;
};

// Extra trust roots of the environment (SSL_CERT_FILE, SSL_CERT_DIR), read once per client.
struct TrustRoots {
  std::string ca_file, ca_dir;
  static TrustRoots from_environment();
};

// The curl handles and the pending head belong to the network thread once the transfer is
// submitted; the rest is shared with the caller under `m`.
struct Transfer {
  explicit Transfer(bool follow_redirects) : head_reader(follow_redirects) {}

  Request request;
  bool streaming = false;
  std::deque<PartReader> part_readers;
  HeaderSlist header_list;
  MimeHandle mime;
  EasyHandle easy;  // declared last: cleaned up before the lists and the form it uses
  char errbuf[CURL_ERROR_SIZE] = {};

  // Network thread only: the head being read, and the last progress reported.
  HeadReader head_reader;
  bool head_published = false;
  curl_off_t last_sent = -1, last_total = -1;
  bool too_large = false;           // the whole body passed the request's max_body_bytes
  bool conflicting_length = false;  // a head gave Content-Length values that differ
  bool body_cut = false;            // an error body passed the request's max_error_body_bytes

  std::atomic<bool> cancelled{false};

  std::mutex m;
  std::condition_variable cv;
  ReplyHead head;
  bool head_ready = false;
  bool done = false;
  std::atomic<bool> ended{false};  // `done`, readable without the lock
  std::optional<std::string> error;
  std::string body;     // the unread body (streams) or the whole body (send)
  bool paused = false;  // the network thread paused the transfer on a full buffer
  bool resume_asked = false;
  size_t stream_limit = kStreamBufferLimit;  // a stream's unread body at which it waits
  size_t reader_wants = 1;                   // the unread body at which a waiting reader is woken

  // Network thread: the final head has arrived; wakes the caller waiting for it.
  void publish_head(long status);
  // Network thread: the transfer has ended, with a failure or not (kReplyTooLarge for a body
  // that passed its bound, whatever libcurl made of the abort). The handles and the
  // caller's callback go before the caller wakes, so nothing of the caller's is released on
  // the network thread after the caller has moved on.
  void finish(std::optional<std::string> failure);
};

// Checks the request and makes its easy handle, bounded by the request's limits or else the
// client's for a whole or a streamed reply; nothing is sent yet.
Result<std::shared_ptr<Transfer>> make_transfer(Request request, bool streaming,
                                                const ClientOptions& options,
                                                const TrustRoots& roots);

// The text of a failed transfer: libcurl's description and the detail of its error buffer.
std::string describe(CURLcode rc, const char* errbuf);

// Sets an option that a transfer's security rests on; the error names the option and gives
// libcurl's text when libcurl refuses the value.
Status set_required_option(CURL* easy, CURLoption option, long value);
Status set_required_option(CURL* easy, CURLoption option, const char* value);

}  // namespace cv::net
