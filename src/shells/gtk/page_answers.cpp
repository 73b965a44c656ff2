/*
 * Keeps large call answers in a map keyed by a random token, each with a deadline. keep stores one
 * and returns its page address, and take hands it over once. answer_fetch lets the page scheme
 * serve an answer only to a GET from the page's own origin. A five-second timer, started by the
 * first keep, sweeps expired entries and removes itself once the map is empty.
 */
#include "shells/gtk/page_answers.hpp"

#include <cstring>

#include "os/random_token.hpp"

namespace cv::gtk {

bool PageAnswers::takes(size_t bytes) {
  // Below kMinBytes the answer goes as a script string. Expiring first keeps stale entries from
  // counting against the cap of 64 waiting answers.
  if (bytes < kMinBytes) return false;
  expire(Clock::now());
  return answers_.size() < kMaxWaiting;
}

std::string PageAnswers::keep(std::string& text) {
  std::string key = os::random_token();
  answers_[key] = Waiting{std::move(text), Clock::now() + kLifetime};
  // Only one sweep timer runs at a time. The callback clears timer_ with forget before returning
  // G_SOURCE_REMOVE, so the next keep on an empty store starts a fresh timer.
  if (!timer_) {
    constexpr guint kSweepSeconds = 5;
    timer_ = SourceId(g_timeout_add_seconds(
        kSweepSeconds,
        [](gpointer self) -> gboolean {
          auto* answers = static_cast<PageAnswers*>(self);
          answers->expire(Clock::now());
          if (!answers->answers_.empty()) return G_SOURCE_CONTINUE;
          answers->timer_.forget();
          return G_SOURCE_REMOVE;
        },
        this));
  }
  return page_url(std::string(kPathPrefix) + key);
}

std::optional<std::string> PageAnswers::take(std::string_view path) {
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  auto it = answers_.find(path.substr(kPathPrefix.size()));
  if (it == answers_.end()) return std::nullopt;
  // The entry is erased whether it is live or not, so an expired key can never be fetched later
  // either.
  const bool live = it->second.expires > Clock::now();
  std::string text = std::move(it->second.text);
  answers_.erase(it);
  if (!live) return std::nullopt;
  ++handed_over_;
  return text;
}

void PageAnswers::expire(Clock::time_point now) {
  std::erase_if(answers_, [now](const auto& entry) { return entry.second.expires <= now; });
}

PageAnswers& page_answers() {
  static PageAnswers answers;
  return answers;
}

AssetReply answer_fetch(PageAnswers& answers, const char* uri, const char* method,
                        const char* origin, const char* view_uri) {
  // A fetch of the page's own script sends no Origin, or its own; another origin's would carry
  // its own, and a view that left the page is not the page.
  const bool from_page = method && std::strcmp(method, "GET") == 0 &&
                         (!origin || is_page_origin(origin)) && is_page_origin(view_uri);
  const std::string path = page_path(uri);
  if (from_page && !path.empty())
    if (auto text = answers.take(path))
      return {200, "application/json", std::move(*text), {{"Cache-Control", "no-store"}}};
  return {404, "text/plain", "Not Found", {}};
}

}  // namespace cv::gtk
