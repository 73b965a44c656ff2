// The development host's event stream read as a page reads it: GET /events with the token, each
// server-sent record's data parsed as JSON ({"event": name, "payload": value}) on a thread of
// its own, kept in order and handed to an optional handler.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/devhost.hpp"
#include "util/json.hpp"

namespace cv::test {

class EventReader {
 public:
  // Called on the stream's thread, under its lock, for each record as it arrives.
  using Handler = std::function<void(const ordered_json& record)>;

  explicit EventReader(const DevHost& host, Handler handler = {});
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Waits until `done` holds, checked under the stream's lock as records arrive; whether it
  // does within `limit`.
  bool wait(const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Waits until a record satisfies `done`; all records so far.
  std::vector<ordered_json> wait_until(const std::function<bool(const ordered_json&)>& done);
  std::vector<ordered_json> records() const;

 private:
  httplib::Client client_;
  Handler handler_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string buffer_;
  std::vector<ordered_json> records_;
};

}  // namespace cv::test
