// Byte ranges of the media proxy: the range asked of the service for the page's Range value,
// and the range that a service reply's Content-Range announces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::previews {

// The largest range asked of the service per media request, and the point at which reading
// its reply stops.
inline constexpr uint64_t kMediaMaxAnswer = 4'194'304;

// An unsigned 64-bit decimal number: an optional leading "+", then digits only; none for
// anything else or a value past 2^64 - 1.
std::optional<uint64_t> parse_u64_decimal(std::string_view text);

// The range asked of the service: the bytes from `first` to `last`, or the last `suffix` bytes.
struct ServiceRange {
  std::optional<uint64_t> suffix;
  uint64_t first = 0;
  uint64_t last = 0;

  bool operator==(const ServiceRange&) const = default;
  std::string value() const;  // "bytes=first-last" or "bytes=-suffix"
};

// The range asked of the service for the page's Range value (none when the page sent none):
// only the first range of a list, and at most kMediaMaxAnswer bytes of it.
ServiceRange media_service_range(std::optional<std::string_view> page_range);
// Its value for the Range header.
std::string media_range_to_service(std::optional<std::string_view> page_range);

struct ContentRange {
  uint64_t start = 0;
  uint64_t end = 0;
  std::optional<uint64_t> total;  // none for "*", a length the service does not know
};

// The number of bytes from `first` to `last` (not before it), both counted; held at 2^64 - 1
// for the whole span of 2^64, which no body reaches.
uint64_t span_length(uint64_t first, uint64_t last);

// A Content-Range value of the form "bytes S-E/T" (T a number or "*"); none for any other
// value, one with bytes outside tab and 32-126 included.
std::optional<ContentRange> parse_content_range(std::string_view value);

// Whether a header value consists only of tabs and bytes 32-126.
bool is_plain_header_value(std::string_view value);

}  // namespace cv::previews
