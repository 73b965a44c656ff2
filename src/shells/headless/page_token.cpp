/*
 * Checks the page token through same_secret in three forms: a bare candidate, an "Authorization:
 * Bearer" header, or a "token" query parameter; admits_query also writes the 403 answer.
 */
#include "shells/headless/page_token.hpp"

#include "shells/headless/loopback_http.hpp"

namespace cv::headless {

bool PageToken::matches(const std::string& candidate) const {
  return same_secret(candidate, text_);
}

bool PageToken::in_header(const httplib::Request& req) const {
  std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The prefix must match exactly: "bearer x" fails, and "Bearer  x" with two spaces leaves " x",
  // which fails too.
  return header.rfind(prefix, 0) == 0 && matches(header.substr(prefix.size()));
}

bool PageToken::in_query(const httplib::Request& req) const {
  return matches(req.get_param_value("token"));
}

bool PageToken::admits_query(const httplib::Request& req, httplib::Response& res) const {
  if (in_query(req)) return true;
  res.status = 403;
  send_as_is(res, "forbidden", "text/plain");
  return false;
}

}  // namespace cv::headless
