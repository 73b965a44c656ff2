/*
 * Keeps a JSON array of process calls under mu_: the exit and restart commands append to it, and
 * GET /test/process returns a copy. Exit replies before it ends the host: a detached thread waits
 * 200 ms, then asks the shell to exit with the code.
 */
#include "shells/headless/process.hpp"

#include <chrono>
#include <thread>

#include "shell/facility_commands.hpp"

namespace cv::headless {

json ProcessRecord::calls() const {
  std::lock_guard lock(mu_);
  // A copy is taken while the lock is held.
  return calls_;
}

void ProcessRecord::add(json call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

shell::ShellCommandTable ProcessRecord::commands() {
  return {
      {"plugin:process|exit",
       [this](shell::ShellCommandCall& c) {
         auto code = shell::exit_code_argument(c.args);
         // An invalid code is answered with its error, and nothing is recorded.
         if (!code) return c.reply(std::move(code).take_error());
         add(json{{"call", "exit"}, {"code", *code}});
         c.reply(shell::JsonText{"null"});
         // The answer is written by the call's own connection: the host ends a moment later.
         std::thread([&shell = c.host.shell, code = *code] {
           std::this_thread::sleep_for(std::chrono::milliseconds(200));
           shell.request_exit(code);
         }).detach();
       }},
      {"plugin:process|restart",
       shell::answer_now([this](shell::ShellCommandCall&) -> Result<json> {
         add(json{{"call", "restart"}});
         return json(nullptr);
       })},
  };
}

void ProcessRecord::add_routes(LoopbackServer& server,
                               const std::function<bool(const httplib::Request&)>& authorized) {
  server.Get("/test/process",
             [this, authorized](const httplib::Request& req, httplib::Response& res) {
               // An unauthorized request gets 401 with {"error":"unauthorized"} instead of the
               // record.
               res.status = authorized(req) ? 200 : 401;
               json body = res.status == 200 ? calls() : json{{"error", "unauthorized"}};
               send_as_is(res, compact(body), "application/json");
             });
}

}  // namespace cv::headless
