// The page's token: every call, event stream and replayed script of the development host needs
// it, as "Authorization: Bearer <token>" or, where a browser cannot set a header (a document, an
// EventSource, a script element), as "?token=<token>".
#pragma once

#include <httplib.h>

#include <string>

namespace cv::headless {

class PageToken {
 public:
  PageToken() = default;
  explicit PageToken(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // Compared in constant time.
  bool matches(const std::string& candidate) const;
  bool in_header(const httplib::Request& req) const;
  bool in_query(const httplib::Request& req) const;
  // Whether the query carries the token; else answers 403 "forbidden" in `res`.
  bool admits_query(const httplib::Request& req, httplib::Response& res) const;

 private:
  std::string text_;
};

}  // namespace cv::headless
