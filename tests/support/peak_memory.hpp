// The peak resident memory of this process over a stretch of a test: the kernel's high-water
// mark (VmHWM) is counted anew from the start, and the peak is told above the resident size of
// that moment. Memory bounds are checked by the peak, never by time.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace cv::test {

class PeakMemory {
 public:
  PeakMemory() : start_(status_bytes("VmRSS:")) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts here
  }

  // How far the peak since the start rose above the resident size at the start, in bytes.
  uint64_t rise() const {
    const uint64_t peak = status_bytes("VmHWM:");
    return peak > start_ ? peak - start_ : 0;
  }

  static constexpr uint64_t kMiB = uint64_t{1} << 20;

 private:
  static uint64_t status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
    return 0;
  }

  uint64_t start_;
};

}  // namespace cv::test
