// The scripts the core evaluates in the window, kept in order so that every new document of the
// page runs them again. Each is served as /__eval/<n>.js?token=<token>, a path the page's policy
// allows: the page runs them as script elements, since the policy forbids eval.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cv::headless {

inline constexpr std::string_view kEvalPath = "/__eval/";

class ReplayedScripts {
 public:
  // Any thread: keeps `script`; answers its number.
  size_t add(std::string script);
  // The script elements that load every script kept so far, with `token` in their addresses.
  std::string script_tags(const std::string& token) const;
  // Answers GET /__eval/<n>.js with script n, 404 for any other name under kEvalPath.
  void serve(const httplib::Request& req, httplib::Response& res) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> scripts_;
};

}  // namespace cv::headless
