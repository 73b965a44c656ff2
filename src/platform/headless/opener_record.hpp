// The headless shell's opener: it starts no application and keeps every call, so a test can
// read back what the page and the core asked to open (GET /test/opener with the host's token).
#pragma once

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

  // GET /test/opener: the calls as JSON; 401 when `authorized` is false.
  void serve(bool authorized, httplib::Response& res) const;

 private:
  void keep(const char* call, std::string target);

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

}  // namespace cv::headless
