/*
 * Each open stream has its own queue of ready records and a condition variable. broadcast appends
 * to every queue, and the connection's content provider pops one record per call, waiting up to 15
 * seconds. The stream list is guarded by mu_, which is always taken before any stream's own mutex.
 */
#include "shells/headless/event_streams.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>

namespace cv::headless {

// One open event stream of a page.
struct EventStreams::Stream {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pending;  // ready-to-send SSE records
  bool closed = false;
};

void EventStreams::broadcast(const std::string& data) {
  // The record is built once and copied into each stream's queue.
  std::string record = "data: " + data + "\n\n";
  std::lock_guard lock(mu_);
  for (auto& s : streams_) {
    {
      std::lock_guard l(s->mu);
      s->pending.push_back(record);
    }
    s->cv.notify_one();
  }
}

void EventStreams::serve(httplib::Response& res) {
  auto stream = std::make_shared<Stream>();
  {
    std::lock_guard lock(mu_);
    streams_.push_back(stream);
  }
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream](size_t, httplib::DataSink& sink) {
        std::unique_lock lock(stream->mu);
        if (stream->pending.empty())
          stream->cv.wait_for(lock, std::chrono::seconds(15),
                              [&] { return !stream->pending.empty() || stream->closed; });
        // Closing wins over pending records: after close_all, queued records are dropped and
        // returning false ends the response.
        if (stream->closed) return false;
        if (stream->pending.empty()) {
          lock.unlock();
          // 14 is the byte count of the keep-alive comment: 12 characters and two newlines.
          return sink.write(": keep-alive\n\n", 14);
        }
        std::string record = std::move(stream->pending.front());
        stream->pending.pop_front();
        lock.unlock();
        return sink.write(record.data(), record.size());
      },
      [this, stream](bool) {
        std::lock_guard lock(mu_);
        // Once the connection ends, the stream leaves the list so broadcasts stop feeding it; the
        // shared_ptr keeps it alive while the provider still holds it.
        streams_.remove(stream);
      });
}

void EventStreams::close_all() {
  std::lock_guard l(mu_);
  for (auto& s : streams_) {
    std::lock_guard sl(s->mu);
    s->closed = true;
    s->cv.notify_all();
  }
}

}  // namespace cv::headless
