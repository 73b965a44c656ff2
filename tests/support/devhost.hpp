// The development host as a child process for black-box tests and benchmarks, talked to over
// HTTP the way the page's bridge does. No proxy variable reaches it, and it reads no update
// feed unless the test names one.
#pragma once

#include <httplib.h>  // the tests talk to the host with its client too
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "util/json.hpp"

namespace cv::test {

class DevHost {
 public:
  // `env` adds or replaces variables of the child's environment (HOME, XDG_*). Throws
  // std::runtime_error when the host does not start or prints no address.
  // `launch`, when given, starts the host in place of its own path: a copy of it elsewhere, or
  // a tool that runs it (setpriv ... <program_path()>).
  explicit DevHost(const std::map<std::string, std::string>& env = {},
                   std::vector<std::string> extra_args = {}, std::vector<std::string> launch = {});
  DevHost(const DevHost&) = delete;
  DevHost& operator=(const DevHost&) = delete;

  // The development host program as built.
  static std::string program_path();

  const std::string& url() const { return url_; }        // http://127.0.0.1:<port>/?token=<token>
  const std::string& origin() const { return origin_; }  // http://127.0.0.1:<port>
  const std::string& token() const { return token_; }
  // Its asset addresses, the second line it prints: http://127.0.0.1:<port> and their token.
  const std::string& asset_origin() const { return asset_origin_; }
  const std::string& asset_token() const { return asset_token_; }
  pid_t pid() const { return child_->pid(); }

  // POST /invoke: {"ok": value} or {"error": text} as the host answered it.
  json invoke(const std::string& cmd, const json& args = json::object(),
              bool with_token = true) const;
  // POST /invoke with this body: the status and the parsed answer (status 0 without one).
  std::pair<int, json> invoke_raw(const std::string& body, bool with_token = true) const;

  // Waits for the process to end; its exit status, or -1 when it was killed by a signal.
  int wait_exit() { return child_->wait_exit_code(); }

 private:
  std::string token_ = "test-token-0123456789";
  std::unique_ptr<ChildProcess> child_;
  std::string url_;
  std::string origin_;
  std::string asset_origin_;
  std::string asset_token_;
};

}  // namespace cv::test
