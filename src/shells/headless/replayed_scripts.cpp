/*
 * Keeps scripts in a vector under mu_: add gives each one its index, script_tags writes one
 * element per index with the token, and serve reads the index back from the path.
 */
#include "shells/headless/replayed_scripts.hpp"

#include <charconv>

#include "shells/headless/loopback_http.hpp"

namespace cv::headless {

size_t ReplayedScripts::add(std::string script) {
  std::lock_guard lock(mu_);
  scripts_.push_back(std::move(script));
  // Numbers start at 0, matching the /__eval/<n>.js names that script_tags writes.
  return scripts_.size() - 1;
}

std::string ReplayedScripts::script_tags(const std::string& token) const {
  std::string tags;
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < scripts_.size(); ++i)
    tags += "<script src=\"" + std::string(kEvalPath) + std::to_string(i) + ".js?token=" + token +
            "\"></script>";
  return tags;
}

void ReplayedScripts::serve(const httplib::Request& req, httplib::Response& res) const {
  std::string name = req.path.substr(kEvalPath.size());
  size_t n = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  std::lock_guard lock(mu_);
  // "/__eval/2.js" gives n = 2; "/__eval/x.js", "/__eval/2.jsx", "/__eval/-1.js" or a number not
  // yet added all get 404.
  if (ec != std::errc() || std::string_view(end) != ".js" || n >= scripts_.size()) {
    res.status = 404;
    send_as_is(res, "not found", "text/plain");
    return;
  }
  res.set_header("Cache-Control", "no-store");
  send_as_is(res, scripts_[n], "text/javascript; charset=utf-8");
}

}  // namespace cv::headless
