// Child processes for GUI tests: the desktop program itself and the X tools (xdotool, xprop,
// import) that look at its window. Arguments go straight to exec, never through a shell.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace cv::test {

class ChildProcess {
 public:
  // Starts `args` (args[0] looked up in PATH) with stdout and stderr captured.
  explicit ChildProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << args[0];
      return;
    }
    out_ = out[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }
  void signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }

  // Waits up to `seconds` for the exit; answers the raw wait status, nothing on a time-out.
  std::optional<int> wait(int seconds) {
    if (status_ || pid_ <= 0) return status_;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      drain(50);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        drain(0);
        return status_;
      }
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec >= seconds) return std::nullopt;
    }
  }

  // What the child wrote so far (stdout and stderr together).
  const std::string& output() {
    drain(0);
    return output_;
  }

 private:
  void drain(int timeout_ms) {
    if (out_ < 0) return;
    pollfd p{out_, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, timeout_ms) == 1) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        return;
      }
      output_.append(buf, static_cast<size_t>(n));
      timeout_ms = 0;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> status_;
};

struct ToolResult {
  int exit_code = -1;  // -1: did not end in time or did not start
  std::string output;
};

// Runs a tool to its end (at most `seconds`).
inline ToolResult run_tool(std::vector<std::string> args, int seconds = 30) {
  ChildProcess child(std::move(args));
  auto status = child.wait(seconds);
  ToolResult r;
  r.output = child.output();
  if (status && WIFEXITED(*status)) r.exit_code = WEXITSTATUS(*status);
  return r;
}

// A server for one test that reports one line (its display or address) on fd 3 when ready:
// its output goes to /dev/null and it ends with the test process, even when the test crashes.
class ReportingServer {
 public:
  explicit ReportingServer(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::dup2(fds[1], 3);  // dup2 clears close-on-exec
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      ADD_FAILURE() << "cannot start " << args[0];
      return;
    }
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') report_ += c;
    ::close(fds[0]);
    if (report_.empty()) ADD_FAILURE() << args[0] << " reported nothing";
  }
  ReportingServer(const ReportingServer&) = delete;
  ReportingServer& operator=(const ReportingServer&) = delete;
  ~ReportingServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& report() const { return report_; }

 private:
  pid_t pid_ = -1;
  std::string report_;
};

}  // namespace cv::test
