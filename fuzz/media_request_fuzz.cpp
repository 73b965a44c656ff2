// The media server's request head and query: the head read from the bytes in pieces is the
// head read from them at once, within its limits; decoded query text is always UTF-8.
#include "fuzz_check.hpp"
#include "previews/media_request.hpp"
#include "util/utf8.hpp"

namespace {

using State = cv::previews::RequestHeadParser::State;

// Feeds `bytes` in pieces whose sizes come from `sizes`, then ends the stream.
State read_head(cv::previews::RequestHeadParser& parser, std::string_view bytes,
                std::string_view sizes) {
  size_t i = 0;
  while (!bytes.empty() && parser.state() == State::NeedMore) {
    const size_t n =
        sizes.empty()
            ? bytes.size()
            : std::min<size_t>(bytes.size(), 1 + static_cast<uint8_t>(sizes[i++ % sizes.size()]));
    parser.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return parser.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = cv::fuzz::split_parts(cv::fuzz::as_text(data, size), 2);
  const std::string_view bytes = parts[1], sizes = parts[0];
  const cv::previews::HeadLimits limits{256, 1024};

  cv::previews::RequestHeadParser whole(limits), pieces(limits);
  const State at_once = read_head(whole, bytes, {});
  const State in_pieces = read_head(pieces, bytes, sizes);
  FUZZ_CHECK(at_once == in_pieces);
  FUZZ_CHECK(at_once != State::NeedMore);
  if (at_once != State::Done) return 0;

  const cv::previews::MediaRequestHead& head = whole.head();
  FUZZ_CHECK(head.method == pieces.head().method);
  FUZZ_CHECK(head.target == pieces.head().target);
  FUZZ_CHECK(head.range == pieces.head().range);
  FUZZ_CHECK(head.method.size() <= limits.max_line && head.target.size() <= limits.max_line);
  FUZZ_CHECK(cv::is_valid_utf8(head.method) && cv::is_valid_utf8(head.target));

  const auto [path, query] = cv::previews::split_target(head.target);
  FUZZ_CHECK(path.find('?') == std::string_view::npos);
  FUZZ_CHECK(
      cv::is_valid_utf8(cv::previews::percent_decode(cv::previews::trim_leading_slashes(path))));
  for (const auto& [key, value] : cv::previews::parse_query(query)) {
    FUZZ_CHECK(cv::is_valid_utf8(key));
    FUZZ_CHECK(cv::is_valid_utf8(value));
  }
  // Any bytes at all decode to UTF-8, not only those of a valid head.
  FUZZ_CHECK(cv::is_valid_utf8(cv::previews::percent_decode(bytes)));
  return 0;
}
