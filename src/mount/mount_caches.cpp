#include "mount/mount_caches.hpp"

namespace cv::mount {
namespace {

std::mutex clock_mu;
MountClock test_clock;

}  // namespace

std::chrono::steady_clock::time_point mount_cache_now() {
  {
    std::lock_guard lock(clock_mu);
    if (test_clock) return test_clock();
  }
  return std::chrono::steady_clock::now();
}

TimedRecord<bool>& client_running_cache() {
  static TimedRecord<bool> cache(kClientRunningTtl);
  return cache;
}

TimedRecord<ClientLookup>& client_lookup_cache() {
  static TimedRecord<ClientLookup> cache(kClientLookupTtl);
  return cache;
}

void reset_mount_caches_for_test(MountClock clock) {
  {
    std::lock_guard lock(clock_mu);
    test_clock = std::move(clock);
  }
  client_running_cache().forget();
  client_lookup_cache().forget();
}

}  // namespace cv::mount
