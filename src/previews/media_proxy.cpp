#include "previews/media_proxy.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "previews/media_range.hpp"
#include "util/http_reason.hpp"
#include "util/large_buffer.hpp"

namespace cv::previews {
namespace {

// The room of an answer: the bound, and the last piece that takes a reply past it (the HTTP
// client hands over at most 100 KiB at a time).
constexpr size_t kAnswerRoom = kMediaMaxAnswer + size_t{128} * 1024;

// The reply's Content-Length when it is a plain decimal number.
std::optional<uint64_t> plain_content_length(const net::ReplyHead& head) {
  auto value = head.header("content-length");
  if (!value || !is_plain_header_value(*value)) return std::nullopt;
  return parse_u64_decimal(*value);
}

std::string head_line(int code, std::string_view fallback_phrase) {
  return "HTTP/1.1 " + std::to_string(code) + " " +
         std::string(standard_reason_phrase(code).value_or(fallback_phrase)) + "\r\n";
}

}  // namespace

namespace {

// The reply to one range; with `room`, its body is received into that room from the first
// byte up to the bound, without the client's pauses on the way.
Result<std::unique_ptr<net::BodyStream>> open_service_range(const service::ApiClient& session,
                                                            const std::string& target,
                                                            std::string range,
                                                            std::optional<std::string> room = {}) {
  net::Request request = service::authed_request(session, net::Method::Get, target);
  request.headers.push_back({"range", std::move(range)});
  if (room) {
    request.body_room = std::move(*room);
    request.stream_buffer_bytes = kMediaMaxAnswer;
  }
  return session.net_client->open(std::move(request));
}

// Whether a 2xx reply tells the whole length of what it belongs to.
bool total_known(const net::ReplyHead& head) {
  if (auto value = head.header("content-range"))
    if (auto range = parse_content_range(*value)) return range->total.has_value();
  return plain_content_length(head).has_value();
}

// The rest of a stream of unknown length after its first piece: the rest of the reply that
// carried it, then, while a service that keeps to the asked ranges answers whole ranges, the
// next range of at most kMediaMaxAnswer bytes, until a reply ends short of that, is empty, or
// answers 416 (nothing past the end).
class StreamRest {
 public:
  StreamRest(service::ApiClient session, std::string target, std::unique_ptr<net::BodyStream> reply,
             bool reply_ended, uint64_t offset, uint64_t reply_bytes)
      : session_(std::move(session)),
        target_(std::move(target)),
        reply_(std::move(reply)),
        reply_ended_(reply_ended),
        offset_(offset),
        reply_bytes_(reply_bytes) {}

  Result<bool> next(std::string& chunk) {
    for (;;) {
      if (!reply_ended_) {
        auto more = reply_->read(chunk);
        if (!more) return std::move(more).take_error();
        if (*more) {
          offset_ += chunk.size();
          reply_bytes_ += chunk.size();
          return true;
        }
        reply_ended_ = true;
      }
      // A reply that held less or more than one whole range was the end of the stream.
      if (reply_bytes_ != kMediaMaxAnswer) return false;
      reply_.reset();
      auto opened = open_service_range(
          session_, target_,
          "bytes=" + std::to_string(offset_) + "-" + std::to_string(offset_ + kMediaMaxAnswer - 1));
      if (!opened) return std::move(opened).take_error();
      const long status = (*opened)->head().status;
      if (status == 416) return false;
      if (status < 200 || status > 299)
        return fail("HTTP " + std::to_string(status) + " " +
                    std::string(standard_reason_phrase(status).value_or("")));
      reply_ = std::move(*opened);
      reply_ended_ = false;
      reply_bytes_ = 0;
    }
  }

 private:
  service::ApiClient session_;
  std::string target_;
  std::unique_ptr<net::BodyStream> reply_;
  bool reply_ended_;
  uint64_t offset_;
  uint64_t reply_bytes_;
};

// The answer of a stream of unknown length asked from its start: all of it, chunked.
MediaAnswer streamed_answer(const net::ReplyHead& head, std::string first, MediaMore more) {
  MediaAnswer answer;
  answer.status = 200;
  answer.headers.emplace_back("cache-control", "no-store");
  if (auto content_type = head.header("content-type"))
    answer.headers.emplace_back("content-type", *content_type);
  answer.headers.emplace_back("transfer-encoding", "chunked");
  answer.body = std::move(first);
  answer.more = std::move(more);
  return answer;
}

}  // namespace

Result<MediaAnswer> media_proxy_request(std::optional<std::string_view> page_range,
                                        std::string_view remote_path, std::string_view endpoint,
                                        const service::ApiClient& session, std::string buffer) {
  if (!session.net_client) return fail("HTTP クライアントを作成できません");
  const std::string ep = endpoint == "video" ? "video" : "view";
  const std::string target = "/api/" + ep + "?path=" + net::url_encode(remote_path);
  const ServiceRange asked = media_service_range(page_range);
  buffer.clear();  // its room is kept, not its text
  reserve_large(buffer, kAnswerRoom);
  auto opened = open_service_range(session, target, asked.value(), std::move(buffer));
  if (!opened) return std::move(opened).take_error();
  net::BodyStream& stream = **opened;

  const auto announced = plain_content_length(stream.head());
  std::string body;  // receives the room with the body
  auto received = stream.read_into(body, kMediaMaxAnswer);
  if (!received) return std::move(received).take_error();
  bool complete = !*received;
  // Cut at the bound with everything announced read: the end is due at once, and seeing it
  // keeps the connection for the next request.
  if (!complete && announced && body.size() >= *announced) {
    std::string piece;
    auto more = stream.read(piece);
    if (!more) return std::move(more).take_error();
    complete = !*more;
  }

  // A stream whose length the service does not know, asked from its start and longer than one
  // piece: a piece announced with an unknown total would make the media element stop at its
  // end, so the whole stream goes through instead, piece by piece.
  const long status = stream.head().status;
  if (status >= 200 && status <= 299 && !asked.suffix && asked.first == 0 &&
      body.size() >= kMediaMaxAnswer && !total_known(stream.head())) {
    const net::ReplyHead head = stream.head();
    const uint64_t first_bytes = body.size();
    auto rest = std::make_shared<StreamRest>(session, target, std::move(*opened), complete,
                                             first_bytes, first_bytes);
    return streamed_answer(head, std::move(body),
                           [rest](std::string& chunk) { return rest->next(chunk); });
  }
  return media_answer_from_reply(stream.head(), std::move(body), complete, asked);
}

MediaAnswer media_answer_from_reply(const net::ReplyHead& head, std::string body, bool complete,
                                    const std::optional<ServiceRange>& asked) {
  MediaAnswer answer;
  const auto content_type = head.header("content-type");
  if (head.status < 200 || head.status > 299) {
    answer.status = static_cast<uint16_t>(head.status);
    if (content_type) answer.headers.emplace_back("content-type", *content_type);
    answer.body = std::move(body);
    return answer;
  }

  uint64_t start = 0;
  std::optional<uint64_t> total;
  const auto content_range = head.header("content-range");
  if (auto range = content_range ? parse_content_range(*content_range) : std::nullopt) {
    start = range->start;
    total = range->total;
    const uint64_t length = range->end < range->start ? 1 : span_length(range->start, range->end);
    if (body.size() > length) body.resize(length);
    // Of unknown length, but all it announced came and the stream ended short of what was
    // asked: that was its end.
    if (!total && complete && !body.empty() && body.size() == length && asked && !asked->suffix &&
        asked->first == start && asked->last >= asked->first &&
        body.size() < span_length(asked->first, asked->last))
      total = start + body.size();
  } else if (auto length = plain_content_length(head)) {
    total = *length;
  } else if (complete) {
    total = body.size();
  }
  // Otherwise the reply was cut at the bound with no length known: the total stays unknown,
  // so the media element asks for the rest instead of taking the piece for the whole.

  answer.headers.emplace_back("accept-ranges", "bytes");
  answer.headers.emplace_back("cache-control", "no-store");
  if (content_type) answer.headers.emplace_back("content-type", *content_type);
  if (!body.empty()) {
    answer.status = 206;
    answer.headers.emplace_back("content-range",
                                "bytes " + std::to_string(start) + "-" +
                                    std::to_string(start + body.size() - 1) + "/" +
                                    (total ? std::to_string(*total) : std::string("*")));
  } else {
    answer.status = 200;
  }
  answer.headers.emplace_back("content-length", std::to_string(body.size()));
  answer.body = std::move(body);
  return answer;
}

std::string media_response_head(const MediaAnswer& answer) {
  std::string head = head_line(answer.status, "OK");
  for (const auto& [name, value] : answer.headers)
    if (is_plain_header_value(value)) head.append(name).append(": ").append(value).append("\r\n");
  head += "Connection: close\r\n\r\n";
  return head;
}

namespace {

bool send_chunk(const MediaSend& send, std::string_view bytes) {
  if (bytes.empty()) return true;
  char size[32];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return send(std::string_view(size, size_t(n))) && send(bytes) && send("\r\n");
}

}  // namespace

void media_write_response(const MediaSend& send, const MediaAnswer& answer) {
  if (!send(media_response_head(answer))) return;
  if (!answer.more) {
    if (!answer.body.empty()) send(answer.body);
    return;
  }
  if (!send_chunk(send, answer.body)) return;
  std::string chunk;
  for (;;) {
    auto more = answer.more(chunk);
    if (!more) return;  // broken off: no last chunk, so the page sees an incomplete answer
    if (!*more) break;
    if (!send_chunk(send, chunk)) return;
  }
  send("0\r\n\r\n");
}

void media_error_response(const MediaSend& send, int code, std::string_view body) {
  const std::string head = head_line(code, "Error") +
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) +
                           "\r\n"
                           "Connection: close\r\n\r\n";
  if (send(head) && !body.empty()) send(body);
}

}  // namespace cv::previews
