// The requests of the local media server: reading one request head within its limits, and the
// parts of its target (path, query, endpoint word).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace cv::previews {

struct MediaRequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> range;  // the last "Range:" or "range:" line's value
};

struct HeadLimits {
  size_t max_line = size_t{8} * 1024;   // the request line and each header line, line feed included
  size_t max_head = size_t{64} * 1024;  // the whole head
};

// Reads a request head from the bytes of a connection as they arrive.
class RequestHeadParser {
 public:
  enum class State {
    NeedMore,  // feed more bytes, or finish at the end of the stream
    Done,      // head() is complete; bytes after it are never read
    Invalid,   // no request, or a line that is not UTF-8: close without an answer
    TooLarge,  // a line or the head past its limit
  };

  explicit RequestHeadParser(HeadLimits limits = {}) : limits_(limits) {}

  State feed(std::string_view bytes);
  State finish();  // the stream ended
  State state() const { return state_; }
  const MediaRequestHead& head() const { return head_; }

 private:
  State take_line(std::string_view line);

  HeadLimits limits_;
  State state_ = State::NeedMore;
  MediaRequestHead head_;
  std::string line_;
  size_t head_bytes_ = 0;
  bool have_request_line_ = false;
};

// The target split at its first "?": path and query (empty without "?").
std::pair<std::string_view, std::string_view> split_target(std::string_view target);
std::string_view trim_leading_slashes(std::string_view text);
// "%" and two hexadecimal digits become that byte; everything else stays. The bytes are then
// read as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);
// Pairs split at "&" and their first "=", both sides percent-decoded; a later key wins.
std::map<std::string, std::string> parse_query(std::string_view query);
std::optional<std::string> media_endpoint_param(const std::map<std::string, std::string>& query);
std::string default_media_endpoint();

// What an admitted request asks of the service.
struct MediaCall {
  std::optional<std::string> range;
  std::string remote_path;
  std::string endpoint;  // the word of "ep", "view" without one
};

// A request the server answers itself, with this status and plain-text body.
struct MediaRefusal {
  int code = 0;
  std::string body;
};

// A complete head against the server's access token: the call it asks for, or 405 for a method
// other than GET and 403 for a path that does not begin with "/" and the token. The token is
// compared in constant time.
std::variant<MediaCall, MediaRefusal> admit_media_request(const MediaRequestHead& head,
                                                          std::string_view token);

}  // namespace cv::previews
