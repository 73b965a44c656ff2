/*
 * Each request passes its check, is appended with its call name under the mutex, and answers
 * success; calls() copies the list out under the same lock for serve().
 */
#include "platform/headless/opener_record.hpp"

#include "platform/headless/loopback_http.hpp"
#include "platform/opener.hpp"
#include "util/utf8.hpp"

namespace cv::headless {

Status OpenerRecord::open_path(const std::filesystem::path& path) {
  // A path that fails check_local_item is neither kept nor opened, and its failure status goes
  // back unchanged.
  if (Status usable = check_local_item(path); !usable) return usable;
  keep("open_path", path.native());
  return ok_status();
}

Status OpenerRecord::open_url(std::string_view url) {
  if (!url_in_opener_scope(url)) return fail("not allowed to open url " + std::string(url));
  keep("open_url", std::string(url));
  return ok_status();
}

Status OpenerRecord::reveal_path(const std::filesystem::path& path) {
  if (Status usable = check_local_item(path); !usable) return usable;
  // Kept under the name reveal_item_in_dir, which is what calls() reports for reveal_path.
  keep("reveal_item_in_dir", path.native());
  return ok_status();
}

void OpenerRecord::keep(const char* call, std::string target) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(call, std::move(target));
}

json OpenerRecord::calls() const {
  json list = json::array();
  std::lock_guard lock(mutex_);
  for (const auto& [call, target] : calls_)
    list.push_back({{"call", call}, {"target", to_valid_utf8(target)}});
  return list;
}

void OpenerRecord::serve(bool authorized, httplib::Response& res) const {
  if (!authorized) {
    res.status = 401;
    return send_as_is(res, R"({"error":"unauthorized"})", "application/json");
  }
  res.set_header("Cache-Control", "no-store");
  send_as_is(res, compact(calls()), "application/json");
}

}  // namespace cv::headless
