// The mount client's two caches, one pair per application: whether a client process runs
// (reused for 3 s) and the last search for its executable (reused for 60 s for the same
// configured path). Both start empty, so the first check and the first search are always made;
// a successful start or stop of the client stores what it did in the first. Each has its own
// mutex, held only to read or replace its record.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/app_handle.hpp"

namespace cv::mount {

using MountClock = std::function<std::chrono::steady_clock::time_point()>;

// One cached value with the time it was stored, read on `clock`.
template <class T>
class TimedRecord {
 public:
  TimedRecord(std::chrono::steady_clock::duration ttl, MountClock clock)
      : ttl_(ttl), clock_(std::move(clock)) {}

  // The value when it is younger than the time to live and `usable` accepts it.
  template <class Usable>
  std::optional<T> fresh(Usable usable) const {
    const auto now = clock_();
    std::lock_guard lock(mu_);
    if (!value_ || now - stored_at_ >= ttl_ || !usable(*value_)) return std::nullopt;
    return value_;
  }
  std::optional<T> fresh() const {
    return fresh([](const T&) { return true; });
  }
  void store(T value) {
    const auto now = clock_();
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
  const MountClock clock_;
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

class MountCaches {
 public:
  // Both caches on `clock`; an empty one is the monotonic clock.
  explicit MountCaches(MountClock clock = {});

  TimedRecord<bool>& client_running() { return running_; }
  TimedRecord<ClientLookup>& client_lookup() { return lookup_; }

 private:
  TimedRecord<bool> running_;
  TimedRecord<ClientLookup> lookup_;
};

// The application's caches: those the composition root gave it, else ones on the monotonic
// clock made on first use.
MountCaches& mount_caches(const AppHandle& app);

}  // namespace cv::mount
