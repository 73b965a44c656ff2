// The headless shell's opener: it starts no application and keeps every call, so a test can
// read back what the page and the core asked to open (GET /test/opener with the host's token).
// POST /test/opener {"refuse": text | null} makes every later call fail with that text (as a
// desktop without a handler would) until it is null again.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shells/headless/loopback_http.hpp"
#include "shells/headless/test_routes.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace cv::headless {

class OpenerRecord {
 public:
  // The same checks as the desktop's opener, then the call is kept and answers success.
  Status open_path(const std::filesystem::path& path);
  Status open_url(std::string_view url);
  Status reveal_path(const std::filesystem::path& path);

  // [{"call": "open_path"|"open_url"|"reveal_item_in_dir", "target": text}, ...] in order.
  json calls() const;

  // GET /test/opener (the calls as JSON) and POST /test/opener (the refusal), each 401
  // without the token; before any catch-all route of the server.
  void add_routes(LoopbackServer& server, const Authorizer& authorized);

  // Whether a POST to `path` is the route above, whose body is read.
  static bool takes_body(std::string_view path);

 private:
  // The refusal when one is set, else the call is kept.
  Status keep(const char* call, std::string target);
  void serve(bool authorized, httplib::Response& res) const;

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
  std::optional<std::string> refusal_;
};

}  // namespace cv::headless
