// Numbers as clients write them to the service: one or more ASCII digits and nothing else, as
// HTTP writes a body's length and the positions of a byte range, and as the upload forms write
// chunk indexes and counts. No sign, no blank, no other base.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::testsvc {

// The value of `text`; none for an empty text, a text with any byte but a digit, or a value
// past 2^64 - 1.
inline std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace cv::testsvc
