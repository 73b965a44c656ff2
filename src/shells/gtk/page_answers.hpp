// Large answers of the page's calls, handed to the page as bytes rather than as one script
// string: each waits under a one-time, unguessable address of the page's own scheme until the
// page fetches it once, or until it expires unfetched. Main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shells/gtk/gobject_ptr.hpp"
#include "shells/gtk/page_scheme.hpp"

namespace cv::gtk {

class PageAnswers {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMinBytes = size_t{16} * 1024;  // smaller answers go as a string
  static constexpr size_t kMaxWaiting = 64;
  static constexpr std::chrono::seconds kLifetime{60};
  // The path below which the answers wait: "/__answers/<key>".
  static constexpr std::string_view kPathPrefix = "/__answers/";

  // Whether an answer of this size goes as bytes: large enough, and room for one more.
  bool takes(size_t bytes);
  // Keeps the text, moved out of `text`, and answers the address the page fetches it from.
  std::string keep(std::string& text);
  // The text waiting under the path, once; nothing for a path unknown, used or expired.
  std::optional<std::string> take(std::string_view path);
  size_t waiting() const { return answers_.size(); }
  // How many answers the page has fetched so far.
  size_t handed_over() const { return handed_over_; }

  // Drops what expired; run by a timer while anything waits.
  void expire(Clock::time_point now);

 private:
  struct Waiting {
    std::string text;
    Clock::time_point expires;
  };
  std::map<std::string, Waiting, std::less<>> answers_;  // by key
  SourceId timer_;
  size_t handed_over_ = 0;
};

// The process's one store: the page channel keeps answers in it, the page scheme serves them.
PageAnswers& page_answers();

// What the page scheme answers for a request below the answers' path: the answer once, with the
// request's method, its Origin header (null when it sent none) and the address its view shows;
// 404 for anything not from the page's own origin, unknown, used or expired. A refused request
// takes nothing.
AssetReply answer_fetch(PageAnswers& answers, const char* uri, const char* method,
                        const char* origin, const char* view_uri);

}  // namespace cv::gtk
