#include "net/http_engine.hpp"

#include <algorithm>
#include <chrono>

#include "util/spin_wait.hpp"

namespace cv::net {
namespace {

// The longest wait for work or sockets; new work wakes the thread at once, so this only
// bounds the wait should a wakeup be lost.
constexpr int kIdleWaitMs = 1000;
constexpr auto kRestAfterFailure = std::chrono::milliseconds(100);
constexpr auto kIdleSpin = std::chrono::microseconds(200);

constexpr const char* kClosed = "the HTTP client was closed";
constexpr const char* kCancelled = "the request was cancelled";

}  // namespace

Result<std::shared_ptr<Engine>> Engine::create(const ClientOptions& options) {
  MultiHandle multi(curl_multi_init());
  if (!multi) return fail("cannot create the connection pool");
  auto set = [&](CURLMoption option, long value) {
    return curl_multi_setopt(multi.get(), option, value);
  };
  ConnectionShares shares(options.max_interactive_per_host, options.max_transfers_per_host);
  CURLMcode mc = set(CURLMOPT_MAXCONNECTS, std::max(1L, options.max_idle_per_host) * 4);
  // The shares keep the bound; libcurl's own is their sum, for a redirect to another host.
  if (mc == CURLM_OK)
    mc = set(CURLMOPT_MAX_HOST_CONNECTIONS, std::max(1L, options.max_interactive_per_host) +
                                                std::max(1L, options.max_transfers_per_host));
  // The thread is woken through the handle's own wakeup pipe: one that cannot be made (no file
  // descriptor left) shows here, not as requests that wait for nothing.
  if (mc == CURLM_OK) mc = curl_multi_wakeup(multi.get());
  if (mc != CURLM_OK)
    return fail(std::string("cannot create the connection pool: ") + curl_multi_strerror(mc));
  return std::make_shared<Engine>(std::move(multi), std::move(shares));
}

void Engine::stop() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  wake();
}

void Engine::post(std::vector<std::shared_ptr<Transfer>>& queue,
                  const std::shared_ptr<Transfer>& t) {
  {
    std::lock_guard lock(m_);
    queue.push_back(t);
  }
  posted_.fetch_add(1, std::memory_order_release);
  wake();
}

void Engine::wake() {
  work_.notify_one();
  // A wakeup that fails leaves the work for the next turn, at most kIdleWaitMs away.
  (void)curl_multi_wakeup(multi_.get());
}

void Engine::run() {
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> incoming, resumes, cancels;
    bool stopping;
    const unsigned seen = posted_.load(std::memory_order_acquire);
    {
      std::lock_guard lock(m_);
      incoming.swap(incoming_);
      resumes.swap(resumes_);
      cancels.swap(cancels_);
      stopping = stopping_;
    }
    for (auto& t : incoming) {
      if (stopping) {
        t->finish(kClosed);
        continue;
      }
      if (shares_.admit(t)) start(t);
    }
    for (auto& t : cancels) {
      if (shares_.withdraw(t))
        t->finish(kCancelled);
      else
        remove(t, kCancelled);
    }
    for (auto& t : resumes) {
      if (!t->easy || !active_.count(t->easy.get())) continue;
      {
        std::lock_guard lock(t->m);
        t->paused = false;
        t->resume_asked = false;
      }
      // May hand over the kept piece at once.
      if (CURLcode rc = curl_easy_pause(t->easy.get(), CURLPAUSE_CONT); rc != CURLE_OK)
        remove(t, describe(rc, t->errbuf));
    }
    if (stopping) break;
    start_ready();

    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_.get(), &running);
    collect_finished();
    start_ready();
    if (mc != CURLM_OK) {
      fail_all(curl_multi_strerror(mc));
      rest();
      continue;
    }
    // With nothing in flight, the next request of a caller going through a series (small
    // files one after another) usually comes within moments: it is waited for busily first.
    if (active_.empty() &&
        spin_until([&] { return posted_.load(std::memory_order_acquire) != seen; }, kIdleSpin))
      continue;
    // Woken by new work and by libcurl's timers.
    mc = curl_multi_poll(multi_.get(), nullptr, 0, kIdleWaitMs, nullptr);
    if (mc != CURLM_OK) {
      fail_all(curl_multi_strerror(mc));
      rest();
    }
  }
  fail_all(kClosed);
  for (auto& t : ready_) t->finish(kClosed);
  ready_.clear();
  for (auto& t : shares_.take_waiting()) t->finish(kClosed);
}

void Engine::start(std::shared_ptr<Transfer> t) {  // NOLINT(performance-unnecessary-value-param)
  while (t) {
    CURLMcode mc = curl_multi_add_handle(multi_.get(), t->easy.get());
    if (mc == CURLM_OK) {
      active_.emplace(t->easy.get(), std::move(t));
      return;
    }
    t->finish(curl_multi_strerror(mc));
    t = shares_.release(t.get());
  }
}

void Engine::start_ready() {
  std::vector<std::shared_ptr<Transfer>> ready;
  ready.swap(ready_);
  for (auto& t : ready) start(std::move(t));
}

void Engine::collect_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = active_.find(msg->easy_handle);
    if (it == active_.end()) continue;
    auto t = it->second;
    CURLcode rc = msg->data.result;
    remove(t, rc == CURLE_OK ? std::nullopt : std::optional(describe(rc, t->errbuf)));
  }
}

// `t` is a copy: the entry it may come from (fail_all) is erased before its last use.
void Engine::remove(std::shared_ptr<Transfer> t,  // NOLINT(performance-unnecessary-value-param)
                    std::optional<std::string> failure) {
  if (!t->easy) return;
  auto it = active_.find(t->easy.get());
  if (it == active_.end()) return;
  active_.erase(it);
  CURLMcode mc = curl_multi_remove_handle(multi_.get(), t->easy.get());
  if (mc != CURLM_OK && !failure) failure = curl_multi_strerror(mc);
  t->finish(std::move(failure));
  if (auto next = shares_.release(t.get())) ready_.push_back(std::move(next));
}

void Engine::fail_all(const std::string& failure) {
  while (!active_.empty()) remove(active_.begin()->second, failure);
}

void Engine::rest() {
  std::unique_lock lock(m_);
  work_.wait_for(lock, kRestAfterFailure,
                 [&] { return stopping_ || !incoming_.empty() || !cancels_.empty(); });
}

}  // namespace cv::net
