// The HTTP client's reading of a reply head, line by line as the transport hands the lines
// over: it never throws, keeps a status of three digits at most, ends the head only at an
// empty line, and tells Content-Length values that differ (a head it takes gives one length
// at most). The header line rules: a valid name and value always make one line.
#include <set>

#include "fuzz_check.hpp"
#include "net/http_message.hpp"
#include "previews/media_request.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = cv::fuzz::as_text(data, size);
  const bool follow = !text.empty() && (text.front() & 1);
  if (!text.empty()) text.remove_prefix(1);

  cv::net::HeadReader reader(follow);
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf == std::string_view::npos ? lf : lf + 1);
    text.remove_prefix(line.size());
    const bool done = reader.feed(line);
    FUZZ_CHECK(reader.status() >= 0 && reader.status() <= 999);
    if (done) {
      FUZZ_CHECK(cv::net::trim_ows(line).empty());
      cv::net::ReplyHead head;
      head.status = reader.status();
      head.headers = reader.take_headers();
      std::set<std::string_view> lengths;
      for (const auto& [name, value] : head.headers) {
        if (cv::net::iequals(name, "content-length")) {
          std::string_view rest = value;
          while (true) {
            const size_t comma = rest.find(',');
            const std::string_view element = cv::net::trim_ows(rest.substr(0, comma));
            if (!element.empty()) lengths.insert(element);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
          }
        }
        FUZZ_CHECK(name.find(':') == std::string::npos);
        FUZZ_CHECK(cv::net::trim_ows(value) == value);
        if (cv::net::valid_header_name(name) && cv::net::valid_header_value(value)) {
          const std::string made = cv::net::header_line(name, value);
          FUZZ_CHECK(made.find_first_of("\r\n") == std::string::npos);
          FUZZ_CHECK(made.starts_with(name));
        }
      }
      if (!reader.conflicting_length()) FUZZ_CHECK(lengths.size() <= 1);
      (void)head.content_length();
      break;
    }
  }

  // Percent-encoding: only unreserved bytes and %XX, decoded back to the text when it is UTF-8.
  const std::string_view rest = cv::fuzz::as_text(data, size);
  const std::string encoded = cv::net::url_encode(rest);
  for (char c : encoded)
    FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~' || c == '%');
  if (cv::is_valid_utf8(rest)) FUZZ_CHECK(cv::previews::percent_decode(encoded) == rest);
  return 0;
}
