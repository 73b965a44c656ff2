#include "previews/media_proxy.hpp"

#include <algorithm>

#include "previews/media_range.hpp"
#include "util/http_reason.hpp"

namespace cv {
namespace {

constexpr size_t kInitialBuffer = 64 * 1024;
// Room for the last piece that takes a reply past the bound.
constexpr uint64_t kLastPieceRoom = 512 * 1024;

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

Result<MediaAnswer> media_proxy_request(std::optional<std::string_view> page_range,
                                        std::string_view remote_path, std::string_view endpoint,
                                        const ApiClient& session) {
  if (!session.net_client) return fail("HTTP クライアントを作成できません");
  const std::string ep = endpoint == "video" ? "video" : "view";
  net::Request request =
      authed_request(session, net::Method::Get, "/api/" + ep + "?path=" + url_encode(remote_path));
  request.headers.push_back({"range", media_range_to_service(page_range)});
  auto opened = session.net_client->open(std::move(request));
  if (!opened) return std::move(opened).take_error();
  net::BodyStream& stream = **opened;

  const auto announced = plain_content_length(stream.head());
  std::string body;
  body.reserve(announced ? std::min(*announced, MEDIA_MAX_ANSWER + kLastPieceRoom)
                         : kInitialBuffer);
  std::string piece;
  bool complete = false;
  while (!complete && body.size() < MEDIA_MAX_ANSWER) {
    auto more = stream.read(piece);
    if (!more) return std::move(more).take_error();
    if (*more)
      body += piece;
    else
      complete = true;
  }
  // Cut at the bound with everything announced read: the end is due at once, and seeing it
  // keeps the connection for the next request.
  if (!complete && announced && body.size() >= *announced) {
    auto more = stream.read(piece);
    if (!more) return std::move(more).take_error();
    complete = !*more;
  }
  return media_answer_from_reply(stream.head(), std::move(body), complete);
}

MediaAnswer media_answer_from_reply(const net::ReplyHead& head, std::string body, bool complete) {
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
    const uint64_t length = range->end < range->start ? 1 : range->end - range->start + 1;
    if (body.size() > length) body.resize(length);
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
    if (is_plain_header_value(value)) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

void media_write_response(const MediaSend& send, const MediaAnswer& answer) {
  if (send(media_response_head(answer)) && !answer.body.empty()) send(answer.body);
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

}  // namespace cv
