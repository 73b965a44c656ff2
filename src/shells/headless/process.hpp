// The development host's process rows: a restart is recorded instead of done, so that a page
// test can see it and carry on; an exit is recorded, then ends the host with its code. A test
// reads the record with GET /test/process.
#pragma once

#include <functional>
#include <mutex>

#include "shell/page_router.hpp"
#include "shells/headless/loopback_http.hpp"

namespace cv::headless {

class ProcessRecord {
 public:
  // [{"call": "restart"} | {"call": "exit", "code": n}, ...] in the order of the calls.
  json calls() const;
  // plugin:process|exit and plugin:process|restart, recording into this record.
  shell::ShellCommandTable commands();
  // GET /test/process, only for requests that `authorized` admits (401 otherwise); before any
  // catch-all route of the server.
  void add_routes(LoopbackServer& server,
                  const std::function<bool(const httplib::Request&)>& authorized);

 private:
  void add(json call);

  mutable std::mutex mu_;
  json calls_ = json::array();
};

}  // namespace cv::headless
