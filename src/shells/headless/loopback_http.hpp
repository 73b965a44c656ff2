// The HTTP front of the development host on 127.0.0.1: a listen backlog that takes bursts of
// calls, requests only for its own loopback names, and answers sent exactly as given (the
// library compresses nothing: over loopback that costs more than it saves).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cv::headless {

inline constexpr int kListenBacklog = 128;
inline constexpr size_t kMaxRequestBody = size_t{64} << 20;

// Whether a Host header names this server: "127.0.0.1:<port>" or "localhost:<port>".
bool is_own_host(std::string_view host, int port);

// Whether an Accept-Encoding header admits Brotli ("br", or "*", with a weight above 0).
bool accepts_brotli(std::string_view accept_encoding);

// The request's Content-Length: 0 without one, SIZE_MAX when it is not a number.
size_t declared_length(const httplib::Request& req);

// Sets the answer's body as it is, with its type and, when given, its content coding.
void send_as_is(httplib::Response& res, std::string body, std::string_view type,
                std::string_view encoding = {});

// Sets the answer's body to `head`, `body` and `tail` one after the other, as send_as_is does,
// without copying `body` into one text with them.
void send_wrapped(httplib::Response& res, std::string_view head, std::string body,
                  std::string_view tail, std::string_view type);

// An answer with no body that also ends the connection, for requests whose body is not read.
void refuse(httplib::Response& res, int status);

// Reads a request's body into `out`, never beyond `limit` bytes: 0 when it is read, else the
// status to refuse it with (413 too large, 400 cut short).
int read_body_within(const httplib::ContentReader& read_body, size_t limit, std::string& out);

// httplib runs each connection on a task queue; this one makes threads on demand, so a command
// that waits on the network never holds up another call or the event streams.
class ElasticTaskQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override;
  void shutdown() override {}
};

// Whether two secrets are equal, compared in constant time.
bool same_secret(const std::string& a, const std::string& b);

class LoopbackServer : public httplib::Server {
 public:
  // Binds 127.0.0.1 at `port` (0: any free port) with kListenBacklog; the port, or -1.
  int bind_loopback(int port);
  // Answers 404 to a POST, PUT, PATCH or DELETE no earlier route took, without reading its
  // body; added after the routes of those methods.
  void refuse_other_bodies();
};

}  // namespace cv::headless
