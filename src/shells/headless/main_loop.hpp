// The development host's main loop: everything the core expects on the main thread runs here,
// in the order it was posted from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace cv::headless {

class MainLoop {
 public:
  // Any thread.
  void post(std::function<void()> fn);
  // Any thread: the loop ends once the function it runs returns, with `code`.
  void request_exit(int code);
  // Runs the posted functions until an exit is asked for; answers its code.
  int run();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool exit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace cv::headless
