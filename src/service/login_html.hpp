// What the login pages answer: the "session" cookie of a reply, whether it sends the browser
// on to the second-factor form, and the message of a refused login's error page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace cv::service {

// The first non-empty value of a "session" cookie among the reply's Set-Cookie headers, in
// their order. A header is skipped when it holds a byte other than tab and 32 to 126 or does
// not begin with exactly "session="; the value runs to the first ";" and is trimmed.
std::optional<std::string> session_cookie(const net::ReplyHead& head);

// Whether the reply's (first) Location, before any "?" and without trailing "/", ends with
// "/login/2fa". No for a missing Location or one with a byte other than tab and 32 to 126.
bool needs_second_factor(const net::ReplyHead& head);

// The text inside the page's "alert alert-error" element, its entities decoded and trimmed;
// none when there is no such element, no closing "</div>" or only white space.
std::optional<std::string> html_error_message(std::string_view body);

}  // namespace cv::service
