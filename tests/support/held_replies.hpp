// Replies that the test service holds until the test lets them go: a fault's `hold` that counts
// the requests it holds, so a test can wait until so many are in flight, act, and then release
// them. Whatever happens, they are released when the owner goes (before the service stops, so
// its threads can end), and a request that comes later passes at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace cv::test {

class HeldReplies {
 public:
  HeldReplies() = default;
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;
  ~HeldReplies() { release(); }

  // For Fault::hold.
  std::function<void()> hold() const {
    return [gate = gate_] {
      std::unique_lock lock(gate->mu);
      ++gate->held;
      gate->most = std::max(gate->most, gate->held);
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->released; });
      --gate->held;
    };
  }
  // True once `n` are held at once, within `timeout`.
  bool wait_held(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(gate_->mu);
    return gate_->changed.wait_for(lock, timeout, [&] { return gate_->held >= n; });
  }
  int held() const {
    std::lock_guard lock(gate_->mu);
    return gate_->held;
  }
  // The most held at once so far.
  int most() const {
    std::lock_guard lock(gate_->mu);
    return gate_->most;
  }
  void release() const {
    std::lock_guard lock(gate_->mu);
    gate_->released = true;
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    int held = 0, most = 0;
    bool released = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace cv::test
