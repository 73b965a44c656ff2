// What the login pages answer: the error page's message (entities decoded, trimmed, always
// UTF-8), the session cookie of the Set-Cookie headers, the second-factor redirect, and the
// form body the program posts. None of them throws.
#include <cctype>
#include <cstring>

#include "fuzz_check.hpp"
#include "service/login_forms.hpp"
#include "service/login_html.hpp"
#include "util/utf8.hpp"
#include "util/white_space.hpp"

namespace {

bool plain(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = cv::fuzz::split_parts(cv::fuzz::as_text(data, size), 3);

  if (auto message = cv::service::html_error_message(cv::to_valid_utf8(parts[0]))) {
    FUZZ_CHECK(!message->empty());
    FUZZ_CHECK(cv::is_valid_utf8(*message));
    FUZZ_CHECK(cv::trim_white_space(*message) == *message);
  }

  // Header lines "Name: value" of one reply.
  cv::net::ReplyHead head;
  head.status = 303;
  std::string_view lines = parts[1];
  while (!lines.empty()) {
    const size_t lf = lines.find('\n');
    const std::string_view line = lines.substr(0, lf);
    lines = lf == std::string_view::npos ? std::string_view() : lines.substr(lf + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    head.headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(cv::net::trim_ows(line.substr(colon + 1))));
  }
  if (auto cookie = cv::service::session_cookie(head)) {
    FUZZ_CHECK(!cookie->empty() && plain(*cookie));
    FUZZ_CHECK(cookie->find(';') == std::string::npos);
    FUZZ_CHECK(cookie->front() != ' ' && cookie->front() != '\t');
    FUZZ_CHECK(cookie->back() != ' ' && cookie->back() != '\t');
  }
  (void)cv::service::needs_second_factor(head);

  // The form body: only unreserved bytes, "+", "=", "&" and "%XX".
  const auto fields_text = cv::fuzz::split_parts(parts[2], 4);
  const std::string body =
      cv::service::form_urlencode({{std::string(fields_text[0]), std::string(fields_text[1])},
                                   {std::string(fields_text[2]), std::string(fields_text[3])}});
  size_t separators = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '&') ++separators;
    if (c == '%') {
      FUZZ_CHECK(i + 2 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(body[i + 2])));
      continue;
    }
    FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) ||
               (c != '\0' && std::strchr("*-._+=&%", c)));
  }
  FUZZ_CHECK(separators == 1);
  const std::string base = cv::service::login_base(parts[0]);
  FUZZ_CHECK(!base.ends_with('/'));
  return 0;
}
