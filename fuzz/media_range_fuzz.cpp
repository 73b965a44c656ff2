// The media proxy's ranges: the range asked of the service is one range of at most
// kMediaMaxAnswer bytes whatever the page sent, a Content-Range is read exactly, and the
// answer written from a reply is never longer than the Content-Range it announces.
#include "fuzz_check.hpp"
#include "previews/media_proxy.hpp"
#include "previews/media_range.hpp"

namespace {

std::optional<std::string> header(const cv::previews::MediaAnswer& answer, std::string_view name) {
  for (const auto& [n, v] : answer.headers)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = cv::fuzz::split_parts(cv::fuzz::as_text(data, size), 4);

  // The range asked of the service.
  const std::string asked = cv::previews::media_range_to_service(parts[0]);
  FUZZ_CHECK(asked.starts_with("bytes="));
  const std::string_view spec = std::string_view(asked).substr(6);
  const size_t dash = spec.find('-');
  FUZZ_CHECK(dash != std::string_view::npos && spec.find(',') == std::string_view::npos);
  if (dash == 0) {
    const auto suffix = cv::previews::parse_u64_decimal(spec.substr(1));
    FUZZ_CHECK(suffix && *suffix <= cv::previews::kMediaMaxAnswer);
  } else {
    const auto start = cv::previews::parse_u64_decimal(spec.substr(0, dash));
    const auto end = cv::previews::parse_u64_decimal(spec.substr(dash + 1));
    FUZZ_CHECK(start && end);
    if (*end >= *start) FUZZ_CHECK(*end - *start < cv::previews::kMediaMaxAnswer);
  }

  // Decimal numbers: exactly the digits' value.
  if (auto n = cv::previews::parse_u64_decimal(parts[1])) {
    std::string_view digits = parts[1];
    if (digits.starts_with('+')) digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    FUZZ_CHECK(std::to_string(*n) == digits);
  }

  // A Content-Range read.
  if (auto range = cv::previews::parse_content_range(parts[1]))
    FUZZ_CHECK(cv::previews::is_plain_header_value(parts[1]));

  // The answer written from a 2xx reply with that Content-Range (or Content-Length) and body.
  cv::net::ReplyHead head;
  head.status = 200 + static_cast<uint8_t>(parts[2].empty() ? 6 : parts[2][0]) % 100;
  head.headers.emplace_back("content-range", std::string(parts[1]));
  if (parts[2].size() > 1)
    head.headers.emplace_back("content-length", std::string(parts[2].substr(1)));
  const bool complete = !parts[2].empty() && (parts[2][0] & 0x80);
  const auto announced = cv::previews::parse_content_range(parts[1]);
  const cv::previews::MediaAnswer answer =
      cv::previews::media_answer_from_reply(head, std::string(parts[3]), complete);
  FUZZ_CHECK(header(answer, "content-length") == std::to_string(answer.body.size()));
  if (announced) {
    const uint64_t length =
        announced->end < announced->start ? 1 : announced->end - announced->start + 1;
    FUZZ_CHECK(answer.body.size() <= length);
  }
  if (answer.body.empty()) {
    FUZZ_CHECK(answer.status == 200 && !header(answer, "content-range"));
  } else {
    FUZZ_CHECK(answer.status == 206);
    const auto written = header(answer, "content-range");
    FUZZ_CHECK(written.has_value());
    const auto again = cv::previews::parse_content_range(*written);
    FUZZ_CHECK(again && again->end >= again->start);
    FUZZ_CHECK(again->end - again->start + 1 == answer.body.size());
  }
  return 0;
}
