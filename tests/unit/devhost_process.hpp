// Starts the development host as a child process for black-box tests and talks to it over
// HTTP the way the page's bridge does.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/json.hpp"

extern char** environ;

namespace cv::test {

class DevHost {
 public:
  // `env` adds or replaces variables of the child's environment (HOME, XDG_*).
  explicit DevHost(const std::map<std::string, std::string>& env = {},
                   std::vector<std::string> extra_args = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {CV_DEVHOST_PATH, "--token", token_};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> envs;
    for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the development host");
    out_ = fdopen(out[0], "r");
    char line[512] = {};
    if (!fgets(line, sizeof line, out_))
      throw std::runtime_error("the development host printed nothing");
    url_ = line;
    while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
    auto slash = url_.find('/', std::string("http://").size());
    origin_ = url_.substr(0, slash);
  }

  ~DevHost() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }

  DevHost(const DevHost&) = delete;
  DevHost& operator=(const DevHost&) = delete;

  const std::string& url() const { return url_; }        // http://127.0.0.1:<port>/?token=<token>
  const std::string& origin() const { return origin_; }  // http://127.0.0.1:<port>
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }

  // POST /invoke: {"ok": value} or {"error": text} as the host answered it.
  json invoke(const std::string& cmd, const json& args = json::object(),
              bool with_token = true) const {
    return invoke_raw(compact(json{{"cmd", cmd}, {"args", args}}), with_token).second;
  }

  std::pair<int, json> invoke_raw(const std::string& body, bool with_token = true) const {
    httplib::Client client(origin_);
    client.set_read_timeout(120, 0);
    httplib::Headers headers;
    if (with_token) headers.emplace("Authorization", "Bearer " + token_);
    auto res = client.Post("/invoke", headers, body, "application/json");
    if (!res) return {0, json()};
    return {res->status, parse_json(res->body)};
  }

  // Waits for the process to end; its exit status, or -1 when it was killed by a signal.
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string token_ = "test-token-0123456789";
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string url_;
  std::string origin_;
};

}  // namespace cv::test
