#include "shells/headless/loopback_http.hpp"

#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "os/task_pool.hpp"
#include "util/ascii.hpp"
#include "util/white_space.hpp"

namespace cv::headless {
namespace {

// The weight of one Accept-Encoding member ("br;q=0.5"): 1 without one, 0 when unreadable.
double weight_of(std::string_view params) {
  // Parameters are split on ';' and trimmed, and the first "q=" or "Q=" decides the weight while
  // any other parameter is skipped: " q=0.5" gives 0.5, "level=1" alone gives 1, "q=abc" gives 0.
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view param = trim_white_space(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    std::string_view value = trim_white_space(param.substr(2));
    double q = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
    // The whole value must be a number, so "0.5x" gives 0 and the coding counts as refused.
    if (ec != std::errc() || end != value.data() + value.size()) return 0;
    return q;
  }
  return 1;
}

}  // namespace

void ElasticTaskQueue::enqueue(std::function<void()> fn) {
  (void)os::spawn_waited_task(std::move(fn));
}

bool same_secret(const std::string& a, const std::string& b) {
  // The sizes are compared first because sodium_memcmp reads a.size() bytes from both buffers.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_own_host(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // The host must be longer than the suffix, so ":8080" with no name fails; "LocalHost:8080" for
  // port 8080 leaves "LocalHost", which passes, and "[::1]:8080" fails.
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix)
    return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || ascii_iequals(name, "localhost");
}

bool accepts_brotli(std::string_view accept_encoding) {
  // -1 means the coding was not named; a named br weight wins over "*": "gzip, *;q=0" gives false,
  // "br;q=0, *" gives false, and an empty header gives false.
  double br = -1, any = -1;
  while (!accept_encoding.empty()) {
    size_t comma = accept_encoding.find(',');
    std::string_view member = accept_encoding.substr(0, comma);
    // The last member, which has no comma after it, takes the rest of the header.
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    size_t semi = member.find(';');
    std::string_view coding = trim_white_space(member.substr(0, semi));
    std::string_view params =
        semi == std::string_view::npos ? std::string_view() : member.substr(semi + 1);
    if (ascii_iequals(coding, "br"))
      br = weight_of(params);
    else if (coding == "*")
      any = weight_of(params);
  }
  return br >= 0 ? br > 0 : any > 0;
}

size_t declared_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  std::string text = req.get_header_value("Content-Length");
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A value that is not wholly a number gives SIZE_MAX, so it fails any limit; a leading '-', an
  // empty value and a number too large for size_t all end here.
  if (ec != std::errc() || end != text.data() + text.size()) return SIZE_MAX;
  return n;
}

void send_as_is(httplib::Response& res, std::string body, std::string_view type,
                std::string_view encoding) {
  // The header is set first because send_wrapped only sets the content.
  if (!encoding.empty()) res.set_header("Content-Encoding", std::string(encoding));
  send_wrapped(res, {}, std::move(body), {}, type);
}

void send_wrapped(httplib::Response& res, std::string_view head, std::string body,
                  std::string_view tail, std::string_view type) {
  // The library would call a provider of no length until it ends the stream itself: an empty
  // body is given as content, which has nothing to compress.
  if (head.empty() && body.empty() && tail.empty())
    return res.set_content(std::string(), std::string(type));
  // A provider of known length: the library sends it untouched, where it would compress a
  // body given as content. It asks again from where a piece ends until all is sent.
  struct Pieces {
    // The pieces live in a shared_ptr captured by the provider, which the library calls after this
    // function returns.
    std::string head, body, tail;
  };
  auto pieces =
      std::make_shared<const Pieces>(Pieces{std::string(head), std::move(body), std::string(tail)});
  // This total is the length the library declares for the answer.
  const size_t total = head.size() + pieces->body.size() + tail.size();
  res.set_content_provider(
      total, std::string(type), [pieces](size_t offset, size_t length, httplib::DataSink& sink) {
        // Pieces wholly before the offset are skipped: with a 6-byte head, a 10-byte body and
        // offset 8, the head is passed and the body is written from its byte 2.
        for (const std::string* piece : {&pieces->head, &pieces->body, &pieces->tail}) {
          if (offset < piece->size())
            return sink.write(piece->data() + offset, std::min(length, piece->size() - offset));
          offset -= piece->size();
        }
        return false;
      });
}

void refuse(httplib::Response& res, int status) {
  res.status = status;
  // The connection is closed because a body left unread would otherwise stay on it ahead of the
  // next request.
  res.body.clear();
  res.set_header("Connection", "close");
}

int read_body_within(const httplib::ContentReader& read_body, size_t limit, std::string& out) {
  bool too_large = false;
  bool read = read_body([&](const char* data, size_t size) {
    // The test is written as a subtraction to avoid overflowing out.size() + size; with a 1 MiB
    // limit, 900 KiB already read and a 200 KiB piece, the read stops with 413.
    if (size > limit - out.size()) {
      too_large = true;
      return false;
    }
    out.append(data, size);
    return true;
  });
  if (too_large) return 413;
  // A read that stops without passing the limit means the body was cut short.
  return read ? 0 : 400;
}

int LoopbackServer::bind_loopback(int port) {
  int bound = -1;
  // With port 0, bind_to_any_port picks the port and answers it.
  if (port == 0)
    bound = bind_to_any_port("127.0.0.1");
  else if (bind_to_port("127.0.0.1", port))
    bound = port;
  // A failed bind leaves bound at -1 or gives a port of 0 or below.
  if (bound <= 0) return -1;
  // The library listens with a backlog of its own; a second listen() on the bound socket sets
  // ours.
  if (::listen(svr_sock_, kListenBacklog) != 0) return -1;
  return bound;
}

void LoopbackServer::refuse_other_bodies() {
  // The content reader is never called, so the body stays unread and refuse closes the connection.
  auto unread = [](const httplib::Request&, httplib::Response& r, const httplib::ContentReader&) {
    refuse(r, 404);
  };
  // ".*" matches every path.
  Post(".*", unread);
  Put(".*", unread);
  Patch(".*", unread);
  Delete(".*", unread);
}

}  // namespace cv::headless
