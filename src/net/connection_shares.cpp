/*
 * Bounds how many transfers run at once for each origin and share. `admit` either counts a
 * transfer as running or queues it. `release` hands the ended transfer's place to the oldest
 * queued one without changing the count, or drops the count when none waits. `running_` records
 * each counted transfer's key so `release` can find its slot.
 */
#include "net/connection_shares.hpp"

#include <algorithm>

#include "net/curl_handles.hpp"
#include "net/http_transfer.hpp"
#include "util/ascii.hpp"

namespace cv::net {

std::string connection_origin(const std::string& url) {
  UrlHandle parsed(curl_url());
  // An unparsable URL is its own key, so it still gets a slot.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  auto part = [&](CURLUPart which, unsigned flags) {
    char* raw = nullptr;
    curl_url_get(parsed.get(), which, &raw, flags);
    CurlString text(raw);
    return std::string(text ? text.get() : "");
  };
  const std::string host = ascii_lower(part(CURLUPART_HOST, 0));
  return part(CURLUPART_SCHEME, 0) + "://" + host + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// Bounds below one become one, so a zero never blocks every transfer.
ConnectionShares::ConnectionShares(long max_interactive, long max_transfers)
    : max_interactive_(std::max(1L, max_interactive)),
      max_transfers_(std::max(1L, max_transfers)) {}

long ConnectionShares::bound(Share share) const {
  return share == Share::Transfer ? max_transfers_ : max_interactive_;
}

bool ConnectionShares::admit(const std::shared_ptr<Transfer>& t) {
  Key key{connection_origin(t->request.url), t->request.share};
  Slot& slot = slots_[key];
  // With a bound of 16 and 16 running, the seventeenth waits.
  if (slot.running >= bound(key.second)) {
    slot.waiting.push_back(t);
    return false;
  }
  ++slot.running;
  running_.emplace(t.get(), std::move(key));
  return true;
}

std::shared_ptr<Transfer> ConnectionShares::release(const Transfer* t) {
  auto it = running_.find(t);
  if (it == running_.end()) return nullptr;
  // The key is moved out before the erase invalidates the iterator.
  const Key key = std::move(it->second);
  running_.erase(it);
  auto slot = slots_.find(key);
  if (slot->second.waiting.empty()) {
    // A slot with nothing running and nothing waiting is erased.
    if (--slot->second.running == 0) slots_.erase(slot);
    return nullptr;
  }
  // The place passes straight on: the count stays.
  std::shared_ptr<Transfer> next = std::move(slot->second.waiting.front());
  slot->second.waiting.pop_front();
  // The successor is registered under the same key so its own release finds the slot.
  running_.emplace(next.get(), key);
  return next;
}

bool ConnectionShares::withdraw(const std::shared_ptr<Transfer>& t) {
  for (auto& [key, slot] : slots_) {
    auto it = std::find(slot.waiting.begin(), slot.waiting.end(), t);
    if (it == slot.waiting.end()) continue;
    slot.waiting.erase(it);
    return true;
  }
  return false;
}

std::vector<std::shared_ptr<Transfer>> ConnectionShares::take_waiting() {
  std::vector<std::shared_ptr<Transfer>> out;
  for (auto& [key, slot] : slots_) {
    // Counts stay as they are; only the queues are emptied.
    for (auto& t : slot.waiting) out.push_back(std::move(t));
    slot.waiting.clear();
  }
  return out;
}

}  // namespace cv::net
