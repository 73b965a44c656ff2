/*
 * Turns the page's Range value into the one bounded range asked of the service, and reads the
 * Content-Range that a service reply announces. media_service_range keeps only the first range of
 * a list and caps it at kMediaMaxAnswer bytes. It falls back to the first kMediaMaxAnswer bytes
 * when the value is missing, is not a bytes range or has no readable start. value() then writes
 * the range for the Range header. Both directions share the decimal parser, which refuses overflow
 * rather than wrapping, and span_length counts a span without wrapping either.
 */
#include "previews/media_range.hpp"

#include <algorithm>
#include <limits>

#include "util/white_space.hpp"

namespace cv::previews {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

ServiceRange default_range() { return {std::nullopt, 0, kMediaMaxAnswer - 1}; }

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::optional<uint64_t> parse_trimmed(std::string_view text) {
  return parse_u64_decimal(trim_white_space(text));
}

}  // namespace

std::optional<uint64_t> parse_u64_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Stops before value * 10 + digit would pass 2^64 - 1: the largest value that may still take a
    // digit is the floor of (max - digit) / 10.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ServiceRange media_service_range(std::optional<std::string_view> page_range) {
  if (!page_range || !starts_with_ignoring_case(*page_range, "bytes=")) return default_range();
  std::string_view spec = page_range->substr(6);
  spec = trim_white_space(spec.substr(0, spec.find(',')));
  if (spec.empty()) return default_range();

  if (spec.front() == '-') {
    // A suffix with no readable count, as in "bytes=-", asks for the last kMediaMaxAnswer bytes,
    // and "bytes=-10000000" is cut to the last 4194304.
    const uint64_t n = parse_trimmed(spec.substr(1)).value_or(kMediaMaxAnswer);
    return {std::min(n, kMediaMaxAnswer), 0, 0};
  }
  const size_t dash = spec.find('-');
  const auto start = parse_trimmed(spec.substr(0, dash));
  if (!start) return default_range();
  std::optional<uint64_t> end;
  if (dash != std::string_view::npos) end = parse_trimmed(spec.substr(dash + 1));
  // Saturates instead of wrapping: "bytes=100-" becomes 100-4194403, while "bytes=100-200" keeps
  // its own end of 200.
  const uint64_t bounded =
      *start > kMax - (kMediaMaxAnswer - 1) ? kMax : *start + (kMediaMaxAnswer - 1);
  return {std::nullopt, *start, end ? std::min(bounded, *end) : bounded};
}

std::string ServiceRange::value() const {
  if (suffix) return "bytes=-" + std::to_string(*suffix);
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

std::string media_range_to_service(std::optional<std::string_view> page_range) {
  return media_service_range(page_range).value();
}

uint64_t span_length(uint64_t first, uint64_t last) {
  // Only first 0 with last 2^64 - 1 meets the equality, whose true count of 2^64 would wrap to 0.
  return last - first == kMax ? kMax : last - first + 1;
}

bool is_plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!is_plain_header_value(value)) return std::nullopt;
  value = trim_white_space(value);
  // The unit is matched case-sensitively and only as a prefix; "bytes 0-99/1000" gives start 0,
  // end 99 and total 1000.
  if (value.size() < 5 || !value.starts_with("bytes")) return std::nullopt;
  const std::string_view rest = trim_white_space(value.substr(5));
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view span = rest.substr(0, slash);
  const size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_trimmed(span.substr(0, dash));
  const auto end = parse_trimmed(span.substr(dash + 1));
  if (!start || !end) return std::nullopt;
  const std::string_view total_text = trim_white_space(rest.substr(slash + 1));
  ContentRange range{*start, *end, std::nullopt};
  if (total_text != "*") {
    range.total = parse_u64_decimal(total_text);
    if (!range.total) return std::nullopt;
  }
  return range;
}

}  // namespace cv::previews
