// The page's command calls: POST /invoke {"cmd": name, "args": {...}} with the page's token,
// routed on the main loop and answered {"ok": value} or {"error": text} once the command
// answers, from whichever thread it does.
#pragma once

#include <httplib.h>

#include "shell/page_router.hpp"
#include "shells/headless/host_server.hpp"
#include "shells/headless/main_loop.hpp"

namespace cv::headless {

class PageCalls {
 public:
  // Each lives as long as the calls.
  PageCalls(const HostServer& server, MainLoop& loop, shell::PageRouter& router)
      : server_(server), loop_(loop), router_(router) {}

  // On the connection's thread, which waits for the answer.
  void invoke(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& read_body);

 private:
  const HostServer& server_;
  MainLoop& loop_;
  shell::PageRouter& router_;
};

}  // namespace cv::headless
