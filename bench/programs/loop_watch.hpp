// What both start-up benchmark windows report of their main loop's start: how long the loop was
// busy from its first turn until it first went idle, "loop-busy <nanoseconds>" on stdout. A
// view that GTK draws while its web process is still starting waits there for up to half a
// second for the web process's first picture; the benchmark counts those starts.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdio>

namespace cv::bench {

inline long long steady_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Call before the main loop runs: a source of the highest priority marks the loop's first turn,
// and from it one of the lowest marks the first turn with nothing else to do.
inline void watch_main_loop_start() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        static long long first_turn = 0;
        first_turn = steady_nanoseconds();
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer) -> gboolean {
              std::printf("loop-busy %lld\n", steady_nanoseconds() - first_turn);
              std::fflush(stdout);
              return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace cv::bench
