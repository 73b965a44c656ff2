// The peak resident memory of this process over a stretch of a test: the kernel's high-water
// mark (VmHWM) is counted anew from the start, and the peak is told above the resident size of
// that moment. Memory bounds are checked by the peak, never by time.
//
// Under the sanitizers the resident size also holds what their runtime keeps for itself: every
// freed block in its quarantine (up to 256 MiB), a shadow byte for every eight and the redzones
// around each block. There the peak is that of the heap blocks in use, counted by the runtime's
// allocation hooks: what the program itself holds, which a bound is about.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#ifdef CV_SANITIZED
#include <atomic>
#include <cstddef>

// The runtime's allocator interface, which GCC ships no header for.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the runtime's names
extern "C" {
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
#endif

namespace cv::test {

#ifdef CV_SANITIZED

class PeakMemory {
 public:
  PeakMemory() {
    static const int installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
    (void)installed;
    start_ = live().load();
    peak().store(start_);
  }

  // How far the bytes in use rose above those at the start, at their highest.
  uint64_t rise() const {
    const int64_t highest = peak().load();
    return highest > start_ ? static_cast<uint64_t>(highest - start_) : 0;
  }

  static constexpr uint64_t kMiB = uint64_t{1} << 20;

 private:
  // Bytes in use since the hooks came (blocks made before them and freed since count below
  // zero), and the highest of them since the last start.
  static std::atomic<int64_t>& live() {
    static std::atomic<int64_t> bytes{0};
    return bytes;
  }
  static std::atomic<int64_t>& peak() {
    static std::atomic<int64_t> bytes{0};
    return bytes;
  }
  static void on_malloc(const volatile void*, size_t size) {
    const auto added = static_cast<int64_t>(size);
    const int64_t now = live().fetch_add(added) + added;
    int64_t seen = peak().load();
    while (now > seen && !peak().compare_exchange_weak(seen, now)) {
    }
  }
  // Runs before the block is freed; one freed twice is left for the runtime to report.
  static void on_free(const volatile void* p) {
    if (__sanitizer_get_ownership(p))
      live().fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
  }

  int64_t start_;
};

#else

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

#endif

}  // namespace cv::test
