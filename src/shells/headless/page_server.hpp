// The page of the development host: its embedded files, in their Brotli form to a browser that
// takes it, and its document with the bridge and the scripts evaluated so far inline, under the
// page's content-security policy plus what this transport needs.
#pragma once

#include <httplib.h>

#include "config/context.hpp"
#include "shells/headless/assets.hpp"
#include "shells/headless/page_token.hpp"
#include "shells/headless/replayed_scripts.hpp"

namespace cv::headless {

class PageServer {
 public:
  // Each lives as long as the server; `port` is the page's own.
  PageServer(const AppContext& context, const PageToken& token, const ReplayedScripts& scripts,
             const AssetServer& assets, int port)
      : context_(context), token_(token), scripts_(scripts), assets_(assets), port_(port) {}

  // Answers a GET of the page's port that no other route took.
  void serve(const httplib::Request& req, httplib::Response& res) const;

 private:
  void serve_document(const httplib::Request& req, httplib::Response& res, std::string html) const;

  const AppContext& context_;
  const PageToken& token_;
  const ReplayedScripts& scripts_;
  const AssetServer& assets_;
  int port_;
};

}  // namespace cv::headless
