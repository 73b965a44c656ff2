/*
 * Reads what the service's login pages reply: the session cookie among the Set-Cookie headers,
 * whether the Location header redirects to the second-factor form, and the text of an error page's
 * alert. Header values are checked first with plain_header_text, and the cookie is trimmed with
 * trim_blanks. The error text is found by plain string search, and its five entities are then
 * decoded with replace_all.
 */
#include "service/login_html.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/white_space.hpp"

namespace cv::service {
namespace {

// A header value as the login pages must send it: tab and visible ASCII or blanks only.
bool plain_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so that text is never read again: "&amp;amp;"
  // becomes "&amp;", not "&".
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::optional<std::string> session_cookie(const net::ReplyHead& head) {
  constexpr std::string_view kPrefix = "session=";
  for (const std::string& value : head.header_values("Set-Cookie")) {
    if (!plain_header_text(value) || !std::string_view(value).starts_with(kPrefix)) continue;
    std::string_view rest = std::string_view(value).substr(kPrefix.size());
    // "session=abc; Path=/" gives "abc"; "session=; Path=/" trims to empty, and the next header is
    // tried.
    std::string_view cookie = trim_blanks(rest.substr(0, rest.find(';')));
    if (!cookie.empty()) return std::string(cookie);
  }
  return std::nullopt;
}

bool needs_second_factor(const net::ReplyHead& head) {
  std::optional<std::string> location = head.header("Location");
  if (!location || !plain_header_text(*location)) return false;
  // "/app/login/2fa/?next=x" is cut to "/app/login/2fa" and matches; an absolute URL that ends the
  // same way matches too.
  std::string_view target = std::string_view(*location).substr(0, location->find('?'));
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  return target.ends_with("/login/2fa");
}

std::optional<std::string> html_error_message(std::string_view body) {
  size_t alert = body.find("alert alert-error");
  if (alert == std::string_view::npos) return std::nullopt;
  size_t open_end = body.find('>', alert);
  if (open_end == std::string_view::npos) return std::nullopt;
  // The message runs from the end of the tag that holds the class to the first "</div>" after it.
  size_t close = body.find("</div>", open_end + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string message(body.substr(open_end + 1, close - open_end - 1));
  // "&amp;" first, so that "&amp;lt;" ends as "<".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities = {
      {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}}};
  for (const auto& [entity, text] : kEntities) replace_all(message, entity, text);
  std::string_view trimmed = trim_white_space(message);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace cv::service
