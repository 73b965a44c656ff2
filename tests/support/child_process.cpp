/*
 * Starts a program with fork and execve, wiring its stdin, stdout, stderr and an optional fd 3 to
 * pipes or /dev/null as the options say. The owner can then write input, collect stdout, read it
 * line by line and wait for the exit. A close-on-exec pipe carries errno back from a child whose
 * setup or exec failed, so the constructor can tell a failed start from a running child. drain is
 * the only reader of stdout: wait, output and read_line all pull through it into output_. The
 * destructor stops a live child by closing its input, an optional grace wait, the chosen signal
 * and finally SIGKILL.
 */
#include "support/child_process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "os/sys_error.hpp"
#include "support/environment.hpp"
#include "support/failure.hpp"

namespace cv::test {

namespace {

using Clock = std::chrono::steady_clock;

// The program a name stands for: itself when it holds a "/", else the first match in PATH.
std::string resolve(const std::string& name) {
  // An empty PATH element means the current directory; with no PATH a default list is searched.
  // When nothing matches, the bare name is returned and execve's failure comes back through the
  // error pipe.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

struct Pipe {
  os::UniqueFd read, write;
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps every pipe end out of the new program unless place() moves it onto fd 0 to
    // 3.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

// In the child between fork and exec (only async-signal-safe calls): `fd` becomes `target`
// and stays open across exec.
bool place(int fd, int target) {
  // dup2 onto the same fd would leave close-on-exec set, so that case clears the flag instead; a
  // dup2 copy starts without the flag.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> args, ChildOptions options)
    : options_(std::move(options)) {
  if (args.empty()) {
    report_failure("no program to start");
    return;
  }
  // Everything the child needs is made here: after fork it may only call what is safe in a
  // process whose other threads are gone.
  const std::string program = resolve(args[0]);
  std::vector<char*> argv;
  // argv and envp point into args and env, which live until the constructor returns and so through
  // the exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_with(options_.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in, out, report, exec_error;
  if ((options_.in == Stdio::Pipe && !in.open()) || (options_.out == Stdio::Pipe && !out.open()) ||
      (options_.report_pipe && !report.open()) || !exec_error.open()) {
    report_failure("cannot make the pipes for " + args[0]);
    return;
  }
  const pid_t parent = ::getpid();
  const Stdio in_mode = options_.in, out_mode = options_.out, err_mode = options_.err;
  const bool end_with_parent = options_.end_with_parent;

  pid_ = ::fork();
  if (pid_ == 0) {
    // Sends errno through the error pipe and exits with 127; _exit skips the exit handlers and
    // stdio buffers copied from the parent.
    auto fail = [&] {
      const int error = errno;
      (void)!::write(exec_error.write.get(), &error, sizeof error);
      ::_exit(127);
    };
    if (end_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl took hold, the parent id differs from the one recorded
      // before fork, and the child quits rather than run on.
      if (::getppid() != parent) ::_exit(127);
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto stream = [&](Stdio mode, const os::UniqueFd& pipe_end, int target) {
      if (mode == Stdio::Null && !place(null, target)) fail();
      if (mode == Stdio::Pipe && !place(pipe_end.get(), target)) fail();
    };
    stream(in_mode, in.read, 0);
    stream(out_mode, out.write, 1);
    // stderr is placed after stdout, so ToStdout copies whatever stdout ended up as: pipe,
    // /dev/null or inherited.
    if (err_mode == Stdio::ToStdout && !place(1, 2)) fail();
    if (err_mode == Stdio::Null && !place(null, 2)) fail();
    if (report.write && !place(report.write.get(), 3)) fail();
    ::execve(program.c_str(), argv.data(), envp.data());
    fail();
  }
  // The parent must close its write end, otherwise the read below would never see end-of-file
  // after a successful exec.
  exec_error.write.reset();
  if (pid_ < 0) {
    report_failure("cannot start " + args[0] + ": " + os::system_error_text(errno));
    return;
  }
  int error = 0;
  ssize_t n;
  // Zero bytes means the exec succeeded and closed the child's copy; any bytes are the child's
  // errno.
  while ((n = ::read(exec_error.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    report_failure("cannot start " + args[0] + ": " + os::system_error_text(error));
    return;
  }
  // The parent keeps only its own ends; the child's ends close when the Pipe objects go out of
  // scope.
  in_ = std::move(in.write);
  out_ = std::move(out.read);
  report_ = std::move(report.read);
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
  if (pid_ <= 0 || status_) return;
  close_input();
  // Closing input first lets a child that reads stdin finish by itself during the grace time; a
  // wait that sees the exit returns early.
  if (options_.stop_grace_ms > 0 && wait(options_.stop_grace_ms / 1000.0)) return;
  ::kill(pid_, options_.stop_signal);
  // After a softer signal the child gets up to 10 seconds before SIGKILL; status_ -1 marks it
  // reaped without a real status.
  if (options_.stop_signal != SIGKILL && wait(10)) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  status_ = -1;
}

void ChildProcess::signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(double seconds) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      // Keeps reading until drain reports the stream's end, so output holds what the child wrote
      // before exiting.
      while (drain(0)) {
      }
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Polls stdout at most 20 ms at a time, so a child blocked on a full pipe can go on. The +1
    // stops a sub-millisecond remainder from becoming a zero-timeout poll. Without a pipe it
    // sleeps 5 ms instead.
    if (!drain(std::min(20, remaining_ms(deadline) + 1)))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildProcess::wait_exit_code() {
  if (pid_ <= 0) return -1;
  if (!status_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  // A child ended by a signal, or the -1 set by stop(), gives -1.
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

bool ChildProcess::drain(int timeout_ms) {
  if (!out_) return false;
  // After the first read the timeout drops to 0: only the first byte is waited for, then whatever
  // is already there is taken.
  pollfd p{out_.get(), POLLIN, 0};
  char buf[4096];
  while (::poll(&p, 1, timeout_ms) == 1) {
    const ssize_t n = ::read(out_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End-of-file or an error other than EINTR ends the stream; closing out_ makes later calls
    // return false at once.
    if (n <= 0) {
      out_.reset();
      return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    timeout_ms = 0;
  }
  return true;
}

const std::string& ChildProcess::output() {
  drain(0);
  return output_;
}

std::optional<std::string> ChildProcess::read_line(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // line_start_ marks the text already handed out; output_ keeps every byte, so output() still
    // returns the whole stream.
    const auto end = output_.find('\n', line_start_);
    if (end != std::string::npos) {
      std::string line = output_.substr(line_start_, end - line_start_);
      line_start_ = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!out_ || Clock::now() >= deadline) return std::nullopt;
    // At least 1 ms, so a deadline that rounds down to 0 still gets one read.
    drain(std::max(1, remaining_ms(deadline)));
  }
}

bool ChildProcess::write_input(std::string_view data) {
  while (in_ && !data.empty()) {
    const ssize_t n = ::write(in_.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  // False when there was no pipe or it closed during the write.
  return static_cast<bool>(in_);
}

std::optional<std::string> ChildProcess::read_report(int timeout_ms) {
  if (!report_) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string line;
  pollfd p{report_.get(), POLLIN, 0};
  char c;
  // Reads one byte at a time so nothing after the newline is taken; the fd is closed after the
  // first line, a time-out or end-of-file, so at most one line is ever answered.
  while (::poll(&p, 1, remaining_ms(deadline)) == 1 && ::read(report_.get(), &c, 1) == 1) {
    if (c == '\n') {
      report_.reset();
      return line;
    }
    line += c;
  }
  report_.reset();
  return std::nullopt;
}

ToolResult run_tool(std::vector<std::string> args, double seconds, ChildOptions options) {
  ChildProcess child(std::move(args), std::move(options));
  const auto status = child.wait(seconds);
  ToolResult r;
  r.output = child.output();
  // On a time-out the status is empty and exit_code stays -1; the child's destructor then stops
  // it.
  if (status && WIFEXITED(*status)) r.exit_code = WEXITSTATUS(*status);
  return r;
}

ReportingServer::ReportingServer(std::vector<std::string> args)
    : child_(args, {.in = Stdio::Null,
                    .out = Stdio::Null,
                    .err = Stdio::Null,
                    .report_pipe = true,
                    .end_with_parent = true,
                    .stop_signal = SIGTERM}) {
  if (!child_.started()) return;
  report_ = child_.read_report().value_or("");
  // A failed start was already reported by ChildProcess; a time-out or an empty first line is
  // reported here.
  if (report_.empty()) report_failure(args[0] + " reported nothing");
}

}  // namespace cv::test
