// Waiting in tests for what another process or thread brings about, within a bound.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace cv::test {

// Whether `done` holds, asked again every 20 ms for at most `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace cv::test
