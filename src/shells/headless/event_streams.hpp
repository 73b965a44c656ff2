// The page's event streams (GET /events, server-sent events): each open stream gets every
// record broadcast after it opened, and a keep-alive comment after 15 quiet seconds.
#pragma once

#include <httplib.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace cv::headless {

class EventStreams {
 public:
  // Any thread: sends "data: <data>" to every open stream.
  void broadcast(const std::string& data);
  // Opens a stream as the answer of `res`; it lives until its connection ends or close_all.
  void serve(httplib::Response& res);
  // Ends every open stream, at exit.
  void close_all();

 private:
  struct Stream;

  std::mutex mu_;
  std::list<std::shared_ptr<Stream>> streams_;
};

}  // namespace cv::headless
