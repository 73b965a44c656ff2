// The headless window's native dialogs, driven by a test over the host's own routes (each only
// with the host's token):
//   POST /test/dialog {"answer": null | "path" | ["path", ...]} queues the answer of one dialog;
//   GET /test/dialogs returns the dialog calls seen so far, [{"kind", "options"}].
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

#include "shell/dialog_options.hpp"
#include "shell/page_router.hpp"
#include "shells/headless/loopback_http.hpp"
#include "shells/headless/test_routes.hpp"

namespace cv::headless {

class TestDialogs {
 public:
  TestDialogs() = default;
  TestDialogs(const TestDialogs&) = delete;
  TestDialogs& operator=(const TestDialogs&) = delete;
  ~TestDialogs();  // a call still waiting for its answer is refused

  // plugin:dialog|open and plugin:dialog|save: each takes the next queued answer, or waits for
  // one; one dialog at a time.
  shell::ShellCommandTable commands();

  // Adds the routes above; before any catch-all route of the server.
  void add_routes(LoopbackServer& server, const Authorizer& authorized);

  // Whether a POST to `path` is one of these routes, whose body is read.
  static bool takes_body(std::string_view path);

 private:
  void open(shell::DialogKind kind, shell::ShellCommandCall& call);
  void queue_answer(json answer);

  std::mutex mu_;
  std::deque<json> answers_;
  shell::ReplyFn waiting_;  // the call that waits for an answer, or empty
  json calls_ = json::array();
};

}  // namespace cv::headless
