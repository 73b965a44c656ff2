// The mount client's two process-wide caches: whether a client process runs (reused for 3 s)
// and the last search for its executable (reused for 60 s for the same configured path). Both
// start empty, so the first check and the first search are always made; a successful start or
// stop of the client stores what it did in the first. Each has its own mutex, held only to read
// or replace its record.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace cv::mount {

using MountClock = std::function<std::chrono::steady_clock::time_point()>;

// The clock of both caches: the monotonic clock, or the one set for a test.
std::chrono::steady_clock::time_point mount_cache_now();

// One cached value with the time it was stored.
template <class T>
class TimedRecord {
 public:
  explicit TimedRecord(std::chrono::steady_clock::duration ttl) : ttl_(ttl) {}

  // The value when it is younger than the time to live and `usable` accepts it.
  template <class Usable>
  std::optional<T> fresh(Usable usable) const {
    const auto now = mount_cache_now();
    std::lock_guard lock(mu_);
    if (!value_ || now - stored_at_ >= ttl_ || !usable(*value_)) return std::nullopt;
    return value_;
  }
  std::optional<T> fresh() const {
    return fresh([](const T&) { return true; });
  }
  void store(T value) {
    const auto now = mount_cache_now();
    std::lock_guard lock(mu_);
    stored_at_ = now;
    value_ = std::move(value);
  }
  void forget() {
    std::lock_guard lock(mu_);
    value_.reset();
  }

 private:
  const std::chrono::steady_clock::duration ttl_;
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point stored_at_;
  std::optional<T> value_;
};

inline constexpr std::chrono::seconds kClientRunningTtl{3};
inline constexpr std::chrono::seconds kClientLookupTtl{60};

// A search: the configured path text exactly as stored, and the executable found, if any.
struct ClientLookup {
  std::string configured;
  std::optional<std::filesystem::path> found;
};

TimedRecord<bool>& client_running_cache();
TimedRecord<ClientLookup>& client_lookup_cache();

// For tests: empties both caches and sets their clock (an empty one: the monotonic clock).
void reset_mount_caches_for_test(MountClock clock = {});

}  // namespace cv::mount
