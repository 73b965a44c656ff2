// A short busy wait before a thread sleeps. Putting a thread to sleep and waking it again costs
// tens of microseconds where an idle processor must be woken too (virtual machines above all),
// which is more than a request on loopback takes; spinning briefly first saves that on the
// common short wait and costs at most the budget on a long one.
#pragma once

#include <chrono>

namespace cv {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether `ready()` became true within `budget`, checked in a busy loop.
template <class Ready>
bool spin_until(Ready&& ready, std::chrono::microseconds budget) {
  const auto end = std::chrono::steady_clock::now() + budget;
  for (int i = 0;; ++i) {
    if (ready()) return true;
    cpu_relax();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= end) return ready();
  }
}

}  // namespace cv
