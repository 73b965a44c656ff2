// What the HTTP client reads and checks without a socket: the head of a reply, built from the
// header lines as they arrive (interim replies and followed redirects passed over), the rules
// for request header names and values, and the percent-encoding of query values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReplyHead {
  long status = 0;
  HeaderList headers;  // of the final reply, in order
  std::string effective_url;

  // First value of a header, names compared without case.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
  std::optional<uint64_t> content_length() const;
};

// Reads the header lines of one transfer, as the transport hands them over, and tells when the
// head of the final reply is complete. A status line begins a new head; an interim reply
// (1xx) and a redirect that is followed (3xx with a Location) are not final.
class HeadReader {
 public:
  explicit HeadReader(bool follow_redirects) : follow_redirects_(follow_redirects) {}

  // One raw line, its CRLF included. True when it ends the final reply's head.
  bool feed(std::string_view raw_line);
  // The status of the head being read, 0 before its status line.
  long status() const { return status_; }
  // Whether a head read so far gave Content-Length values that differ (in two headers, or in
  // one list): its body's end is not known, so the reply cannot be taken.
  bool conflicting_length() const { return conflicting_length_; }
  HeaderList take_headers() { return std::move(headers_); }

 private:
  void note_length(std::string_view value);

  bool follow_redirects_;
  long status_ = 0;
  bool location_ = false;
  bool conflicting_length_ = false;
  std::optional<std::string> length_;  // the first Content-Length value of the head
  HeaderList headers_;
};

// A header name is an HTTP token.
bool valid_header_name(std::string_view name);
// A value holds no control character but tab.
bool valid_header_value(std::string_view value);
// The line handed to the transport: "Name: value", or "Name;" for an empty value.
std::string header_line(std::string_view name, std::string_view value);

// Without the blanks and tabs around it (and a line's CR LF).
std::string_view trim_ows(std::string_view s);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~
std::string url_encode(std::string_view text);

}  // namespace cv::net
