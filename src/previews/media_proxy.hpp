// The media proxy: one bounded ranged request to the service for one request of the page's
// media element, and the answer written back to it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "previews/media_range.hpp"
#include "service/session.hpp"

namespace cv::previews {

// The next piece of a streamed answer into `chunk`: true with data, false at its end, or the
// error that breaks it off.
using MediaMore = std::function<Result<bool>(std::string& chunk)>;

struct MediaAnswer {
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in order
  std::string body;
  // Set for a stream of unknown length from its start that goes on past the first piece: the
  // answer is sent chunked, the body first and then every further piece, and a stream that
  // breaks off ends without its last chunk, so the page never takes it as complete.
  MediaMore more;
};

// Asks the service for the remote path's bytes ("/api/video" when the endpoint word is exactly
// "video", else "/api/view") with the page's range bounded to kMediaMaxAnswer, and reads at most
// about that much of the reply. The body is received into `buffer`'s room (its text dropped),
// which becomes the answer's body, so that a caller serving one answer after another can hand
// the same room back each time. Error: the HTTP client's description, also for a reply
// whose body breaks off.
Result<MediaAnswer> media_proxy_request(std::optional<std::string_view> page_range,
                                        std::string_view remote_path, std::string_view endpoint,
                                        const service::ApiClient& session, std::string buffer = {});

// The answer for a reply head and the body read of it. `complete`: the body ended by itself,
// rather than being cut at the bound while more was coming. `asked`: the range asked of the
// service, when known; a stream of unknown length that ends short of it has ended, so its total
// is known then.
MediaAnswer media_answer_from_reply(const net::ReplyHead& head, std::string body, bool complete,
                                    const std::optional<ServiceRange>& asked = std::nullopt);

// Sends bytes to the connection; false when not all of them went.
using MediaSend = std::function<bool(std::string_view)>;

// The head of an answer: status line, the headers whose values are plain (tab and bytes
// 32-126; others are left out), "Connection: close".
std::string media_response_head(const MediaAnswer& answer);
// The head, then the body once the head went out whole (chunked, and the further pieces, for a
// streamed answer).
void media_write_response(const MediaSend& send, const MediaAnswer& answer);
// A plain-text answer of the server itself (403, 405, 502, ...).
void media_error_response(const MediaSend& send, int code, std::string_view body);

}  // namespace cv::previews
