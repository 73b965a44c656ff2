// What the test service received: every request as it arrived, and every breach of what the
// client must send, so tests can assert both.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::testsvc {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, still percent-encoded
  std::string query;  // the raw text after "?", empty without one
  bool has_query = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;  // the status the service answered

  // The first value of a header (names compared without case).
  std::optional<std::string> header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
  // The path and query as on the request line.
  std::string target() const { return has_query ? path + "?" + query : path; }
};

struct Violation {
  std::string method;
  std::string target;
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const Violation& v);
std::ostream& operator<<(std::ostream& os, const RecordedRequest& r);

class RequestLog {
 public:
  // Answers the index of the new entry.
  size_t record(RecordedRequest request);
  void set_status(size_t index, int status);
  void add_violation(Violation v);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  size_t size() const;
  std::vector<Violation> violations() const;
  // Waits until `count` requests have been recorded; false when the time passes first.
  bool wait_for(size_t count, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  std::vector<Violation> violations_;
};

}  // namespace cv::testsvc
