/*
 * Thread-safe record of what the test service received. record appends a request under the mutex
 * and wakes every wait_for, answering the index that set_status later uses for the answered
 * status; add_violation keeps breaches in a list of their own. Readers get copies taken under the
 * same lock, so a test can inspect them while the service keeps adding.
 */
#include "request_log.hpp"

#include <strings.h>

namespace cv::testsvc {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first, so strncasecmp covers both whole names and needs no terminators.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Answers the first match in arrival order.
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return std::nullopt;
}

size_t RecordedRequest::header_count(std::string_view name) const {
  size_t n = 0;
  // Each match adds one through the bool.
  for (const auto& [k, v] : headers) n += same_name(k, name);
  return n;
}

std::ostream& operator<<(std::ostream& os, const Violation& v) {
  return os << v.method << " " << v.target << ": " << v.text;
}

std::ostream& operator<<(std::ostream& os, const RecordedRequest& r) {
  os << r.method << " " << r.target() << " -> " << r.status;
  if (!r.body.empty()) os << " body " << r.body;
  return os;
}

size_t RequestLog::record(RecordedRequest request) {
  std::scoped_lock lock(mu_);
  requests_.push_back(std::move(request));
  // Waiters recheck their count under the lock, so waking them on every record is enough.
  changed_.notify_all();
  return requests_.size() - 1;
}

void RequestLog::set_status(size_t index, int status) {
  std::scoped_lock lock(mu_);
  // An index past the end, as after clear, is ignored.
  if (index < requests_.size()) requests_[index].status = status;
}

void RequestLog::add_violation(Violation v) {
  std::scoped_lock lock(mu_);
  violations_.push_back(std::move(v));
}

std::vector<RecordedRequest> RequestLog::requests() const {
  std::scoped_lock lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> RequestLog::requests_to(std::string_view path) const {
  std::scoped_lock lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t RequestLog::size() const {
  std::scoped_lock lock(mu_);
  return requests_.size();
}

std::vector<Violation> RequestLog::violations() const {
  std::scoped_lock lock(mu_);
  return violations_;
}

bool RequestLog::wait_for(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate form copes with spurious wakeups and answers the predicate at the deadline; a
  // count of 0 answers true at once.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void RequestLog::clear() {
  std::scoped_lock lock(mu_);
  // Indices handed out earlier no longer name the same entries after this.
  requests_.clear();
  violations_.clear();
}

}  // namespace cv::testsvc
