// Child processes for tests and benchmarks: the programs under test (the desktop program, the
// development host, the test service program), the tools that look at them (xdotool, curl) and
// private servers (Xvfb, dbus-daemon). Arguments go straight to exec, never through a shell;
// every pipe is owned and the child is ended when its owner goes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/unique_fd.hpp"

namespace cv::test {

// Where one of the child's standard streams goes.
enum class Stdio {
  Inherit,   // this process's own
  Null,      // /dev/null
  Pipe,      // a pipe to this process (stdin: write_input; stdout: read_line, output)
  ToStdout,  // stderr only: into whatever stdout is
};

struct ChildOptions {
  // Changes to this process's environment for the child; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::ToStdout;
  bool report_pipe = false;      // a pipe on the child's fd 3, read with read_report()
  bool end_with_parent = false;  // the child gets SIGTERM when this process ends, even by a crash
  int stop_signal = SIGKILL;     // sent by the owner's end to a child still running
  int stop_grace_ms = 0;  // how long the owner's end waits, its input closed, before the signal
};

class ChildProcess {
 public:
  // Starts `args`; args[0] is a path, or a name looked up in PATH. A child that cannot start is
  // reported as a failure and leaves started() false.
  explicit ChildProcess(std::vector<std::string> args, ChildOptions options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const;

  // Waits up to `seconds` for the exit, gathering its output meanwhile; answers the raw wait
  // status, nothing on a time-out.
  std::optional<int> wait(double seconds);
  // Waits for the exit however long it takes; the exit code, or -1 when a signal ended it.
  int wait_exit_code();

  // What the child wrote to its stdout pipe so far (with stderr when that goes to stdout).
  const std::string& output();
  // The next line of stdout without its line end, waiting up to `timeout_ms`; nothing when the
  // stream ended or the time passed first.
  std::optional<std::string> read_line(int timeout_ms = 20000);

  // Writes to the child's stdin pipe; false when it is closed.
  bool write_input(std::string_view data);
  void close_input() { in_.reset(); }

  // The first line the child wrote to fd 3 (options.report_pipe), waiting up to `timeout_ms`.
  std::optional<std::string> read_report(int timeout_ms = 20000);

 private:
  bool drain(int timeout_ms);  // reads what stdout has; false once it ended
  void stop();

  ChildOptions options_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  os::UniqueFd in_, out_, report_;
  std::string output_;
  size_t line_start_ = 0;  // the part of output_ that read_line has given out
};

struct ToolResult {
  int exit_code = -1;  // -1: did not end in time or did not start
  std::string output;  // stdout and stderr together
};

// Runs a tool to its end (at most `seconds`).
ToolResult run_tool(std::vector<std::string> args, double seconds = 30, ChildOptions options = {});

// A server for one test that reports one line (its display or address) on fd 3 when ready:
// its output goes to /dev/null and it ends with the test process, even when the test crashes.
class ReportingServer {
 public:
  explicit ReportingServer(std::vector<std::string> args);
  const std::string& report() const { return report_; }

 private:
  ChildProcess child_;
  std::string report_;
};

}  // namespace cv::test
