// Fault injection: a test tells the service how to misbehave on one path, so the client's
// error roads run over real sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::testsvc {

struct Fault {
  static constexpr int kAlways = -1;

  std::string path;                   // the request path, exact (still percent-encoded)
  std::optional<std::string> method;  // "GET", "POST"; any method when absent
  // Only requests whose multipart form holds this part with this value ({"index", "2"}).
  std::optional<std::pair<std::string, std::string>> form_part;
  // Answer this status and body in place of the route's answer. Without it the route answers,
  // and the delay and the cut apply to its answer.
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the answer is written
  // Runs on the service's thread before the answer, so a test can hold a reply until it has acted.
  std::function<void()> hold;
  // With hold: it runs once this many bytes of the route's body have gone out, in place of
  // before the answer, so a test can act while the client has part of the body.
  std::optional<size_t> hold_after;
  // Announce the full Content-Length, send this many bytes of the body, then close.
  std::optional<size_t> cut_after;
  bool no_length = false;  // send the body chunked, without Content-Length
  // After `body`, send `repeat` again and again, `repeat_bytes` in all (kEndless: until the
  // client goes away), then `tail`; chunked, without Content-Length, and made as it goes out,
  // so that the service holds none of it. With `status` only.
  static constexpr size_t kEndless = static_cast<size_t>(-1);
  std::string repeat;
  size_t repeat_bytes = 0;
  std::string tail;
  std::optional<std::string> redirect_to;  // a redirect to this URL, before anything else
  int redirect_status = 302;
  int times = 1;  // how many matching requests it serves; kAlways for every one
};

// How a fault changes the sending of the answer's body.
struct Delivery {
  std::optional<size_t> cut_after;
  bool no_length = false;
  std::string repeat;  // the body goes on with this, repeat_bytes in all, then the tail
  size_t repeat_bytes = 0;
  std::string tail;
  std::optional<size_t> hold_after;
  std::function<void()> hold;
};

// The value of a request's multipart part by name; nothing when the request has no such part.
using FormPartLookup = std::function<std::optional<std::string>(const std::string& name)>;

class Faults {
 public:
  void add(Fault fault);
  void clear();
  // The first fault that matches the request, counted as used.
  std::optional<Fault> take(std::string_view method, std::string_view path,
                            const FormPartLookup& form_part = {});

 private:
  std::mutex mu_;
  std::vector<Fault> faults_;
};

}  // namespace cv::testsvc
