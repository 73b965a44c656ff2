/*
 * Builds the two timed caches on one clock, the steady clock when none is given.
 */
#include "mount/mount_caches.hpp"

#include "service/session.hpp"

namespace cv::mount {
namespace {

MountClock or_monotonic(MountClock clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace

// running_ is declared first, so it copies clock before lookup_ moves it.
MountCaches::MountCaches(MountClock clock)
    : running_(kClientRunningTtl, or_monotonic(clock)),
      lookup_(kClientLookupTtl, or_monotonic(std::move(clock))) {}

MountCaches& mount_caches(const AppHandle& app) { return app.state().owned.get<MountCaches>(); }

}  // namespace cv::mount
