/*
 * Reads the host's server-sent events on a background thread, splits them into records at blank
 * lines, and stores each parsed data record under a mutex. Every chunk received wakes the waiters.
 * Destruction stops the client, so the thread's GET returns before the join.
 */
#include "support/event_reader.hpp"

#include <algorithm>

namespace cv::test {

EventReader::EventReader(const DevHost& host, Handler handler)
    : client_(host.origin()), handler_(std::move(handler)) {
  client_.set_read_timeout(600, 0);
  thread_ = std::thread([this, path = "/events?token=" + host.token()] {
    client_.Get(path, [this](const char* data, size_t n) {
      std::lock_guard lock(mu_);
      buffer_.append(data, n);
      size_t start = 0;
      // A record may be split across chunks: only complete records are consumed, and the tail
      // stays in buffer_ until the next chunk arrives.
      for (size_t end; (end = buffer_.find("\n\n", start)) != std::string::npos; start = end + 2) {
        const std::string_view record(buffer_.data() + start, end - start);
        if (!record.starts_with("data: ")) continue;
        // With exceptions off, bad JSON gives a discarded value instead of throwing on the stream
        // thread.
        records_.push_back(ordered_json::parse(record.substr(6), nullptr, false));
        if (handler_) handler_(records_.back());
      }
      buffer_.erase(0, start);
      changed_.notify_all();
      return true;
    });
  });
}

EventReader::~EventReader() {
  client_.stop();
  thread_.join();
}

bool EventReader::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, done);
}

std::vector<ordered_json> EventReader::wait_until(
    const std::function<bool(const ordered_json&)>& done) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, std::chrono::seconds(60),
                    [&] { return std::any_of(records_.begin(), records_.end(), done); });
  return records_;
}

std::vector<ordered_json> EventReader::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

}  // namespace cv::test
