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

#include "util/result.hpp"

namespace cv::net {

struct ClientOptions {
  long connect_timeout_ms = 20'000;
  long total_timeout_ms = 3'600'000;  // whole request, reply body included
  bool follow_redirects = true;
  long max_redirects = 10;
  long max_idle_per_host = 12;
};

enum class Method { Get, Post };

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
  // Bytes of the request body sent so far and in all (the form's framing included); called on
  // the network thread, so it must return quickly.
  std::function<void(uint64_t sent, uint64_t total)> on_upload_progress;
};

struct ReplyHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, in order
  std::string effective_url;

  // First value of a header, names compared without case.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
  std::optional<uint64_t> content_length() const;
};

struct Response : ReplyHead {
  std::string body;
};

// A reply whose body is read piece by piece by the caller, with back-pressure on the socket.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual const ReplyHead& head() const = 0;
  // Next piece of the body into `chunk`: true with data, false at the end of the body,
  // or the transport failure (a body that breaks off or passes the time limit).
  virtual Result<bool> read(std::string& chunk) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  static Result<std::shared_ptr<HttpClient>> create(const ClientOptions& options);

  // Sends and reads the whole reply; a transport failure is the client's description, and so
  // is a body that breaks off. A URL without http/https scheme, or a header value holding a
  // control character other than tab, fails here without anything sent.
  virtual Result<Response> send(Request request) = 0;
  // Sends and answers once the final reply's head has arrived; the body follows through the
  // stream, which holds the client alive. Dropping the stream early ends its transfer.
  virtual Result<std::unique_ptr<BodyStream>> open(Request request) = 0;
};

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~
std::string url_encode(std::string_view text);

}  // namespace cv::net
