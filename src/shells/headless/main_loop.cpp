/*
 * A queue with one consumer: post and request_exit may be called from any thread, and run takes
 * the functions in order under mu_ on its own thread.
 */
#include "shells/headless/main_loop.hpp"

namespace cv::headless {

void MainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void MainLoop::request_exit(int code) {
  std::lock_guard lock(mu_);
  exit_requested_ = true;
  exit_code_ = code;
  cv_.notify_one();
}

int MainLoop::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.empty() || exit_requested_; });
    // The exit flag is checked before the queue, so functions still queued when an exit is asked
    // for never run.
    if (exit_requested_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // The function runs without the lock, so it can call post or request_exit itself without a
    // deadlock.
    fn();
    lock.lock();
  }
  return exit_code_;
}

}  // namespace cv::headless
