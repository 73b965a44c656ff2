#include "os/processes.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "os/sys_error.hpp"
#include "os/whole_file.hpp"
#include "util/c_handle.hpp"

extern char** environ;

namespace cv::os {
namespace fs = std::filesystem;
namespace {

// Called through syscall(): this C library's header declares them without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int send_pidfd_signal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0u));
}

using DirPtr = c_handle<DIR, ::closedir>;

std::optional<pid_t> parse_pid(std::string_view name) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The whole of a small file below `dir`.
std::optional<std::string> read_small(int dir, const char* name) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_to_end(fd.get());
}

// The fields of /proc/<pid>/stat after the name in parentheses, which may itself hold blanks
// and parentheses: field 3 (the state) comes first.
std::vector<std::string_view> stat_fields(std::string_view stat) {
  std::vector<std::string_view> fields;
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return fields;
  std::string_view rest = stat.substr(close + 1);
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return fields;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Parent and start time from the stat file (fields 4 and 22).
bool read_stat(int dir, ProcessEntry& entry) {
  auto stat = read_small(dir, "stat");
  if (!stat) return false;
  auto fields = stat_fields(*stat);
  if (fields.size() < 20) return false;
  return parse_number(fields[1], entry.parent) && parse_number(fields[19], entry.start_time);
}

// The real and effective user ids from the "Uid:" line of the status file.
bool read_uids(int dir, ProcessEntry& entry) {
  auto status = read_small(dir, "status");
  if (!status) return false;
  std::string_view text = *status;
  size_t at = text.find("\nUid:");
  if (at == std::string_view::npos) return false;
  text.remove_prefix(at + 5);
  text = text.substr(0, text.find('\n'));
  auto next = [&text]() -> std::string_view {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    size_t end = text.find_first_of(" \t");
    std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return field;
  };
  return parse_number(next(), entry.real_uid) && parse_number(next(), entry.effective_uid);
}

// The executable's path; a file replaced or removed while it runs still names its program.
fs::path read_executable(int dir) {
  char buf[4096];
  ssize_t n = ::readlinkat(dir, "exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return {};
  std::string_view target(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  return fs::path(std::string(target));
}

std::optional<unsigned long long> start_time_of(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  ProcessEntry entry;
  if (!read_stat(fd.get(), entry)) return std::nullopt;
  return entry.start_time;
}

}  // namespace

Result<std::vector<ProcessEntry>> list_processes() {
  DirPtr proc(::opendir("/proc"));
  if (!proc) return errno_error(errno);
  std::vector<ProcessEntry> entries;
  while (dirent* e = ::readdir(proc.get())) {
    auto pid = parse_pid(e->d_name);
    if (!pid) continue;
    UniqueFd dir(::openat(::dirfd(proc.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) continue;  // ended meanwhile
    ProcessEntry entry;
    entry.pid = *pid;
    if (!read_stat(dir.get(), entry) || !read_uids(dir.get(), entry)) continue;
    entry.executable = read_executable(dir.get());
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<ProcessHandle> ProcessHandle::open(const ProcessEntry& entry) {
  UniqueFd fd(open_pidfd(entry.pid));
  if (!fd) {
    if (errno == ESRCH) return ProcessHandle(UniqueFd());
    return errno_error(errno);
  }
  // The descriptor names whatever process had the id when it was opened: the listed one only
  // when that one still has the same start time now.
  if (start_time_of(entry.pid) != entry.start_time) return ProcessHandle(UniqueFd());
  return ProcessHandle(std::move(fd));
}

Status ProcessHandle::signal(int sig) const {
  if (!fd_) return ok_status();
  if (send_pidfd_signal(fd_.get(), sig) == 0 || errno == ESRCH) return ok_status();
  return errno_error(errno);
}

bool ProcessHandle::ended() const {
  if (!fd_) return true;
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

void ProcessHandle::wait_for_end(const std::vector<const ProcessHandle*>& processes,
                                 std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::vector<pollfd> waiting;
  for (const ProcessHandle* p : processes)
    if (p->fd_) waiting.push_back({p->fd_.get(), POLLIN, 0});
  while (!waiting.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    int n = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return;
    std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
  }
}

namespace {

// The new process, between its fork and the program: only calls that are safe after a fork of
// a process with threads. Every signal goes to its default and none stays blocked; standard
// input is /dev/null and no descriptor above the standard three reaches the program. When the
// program cannot be started, its error number goes to `report`.
[[noreturn]] void run_in_child(int program, int dev_null, int report, char* const argv[]) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  int err = 0;
  if (dev_null == 0 ? ::fcntl(0, F_SETFD, 0) != 0 : ::dup2(dev_null, 0) != 0) err = errno;
  if (err == 0 && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) err = errno;
  if (err == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execveat(program, "", argv, environ, AT_EMPTY_PATH);
    err = errno;
  }
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// What the new process reported before its program started: nothing when the program runs.
std::optional<int> start_failure(int report) {
  int err = 0;
  ssize_t n;
  while ((n = ::read(report, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof err)) return err;
  return std::nullopt;
}

}  // namespace

Result<pid_t> start_detached(const UniqueFd& program, const fs::path& name) {
  struct stat st {};
  if (::fstat(program.get(), &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode) || !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
    return errno_error(EACCES);
  // Above the standard three, which the new process sets up before it starts the program.
  UniqueFd exe(::fcntl(program.get(), F_DUPFD_CLOEXEC, 3));
  if (!exe) return errno_error(errno);

  UniqueFd dev_null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!dev_null) return errno_error(errno);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno_error(errno);
  UniqueFd report_read(ends[0]), report_write(ends[1]);

  std::string path = name.string();
  char* argv[] = {path.data(), nullptr};
  // No handler of this process may run in the new one before it has set them all back.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::_Fork();
  if (pid == 0) run_in_child(exe.get(), dev_null.get(), report_write.get(), argv);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return errno_error(fork_error);

  report_write.reset();
  if (auto err = start_failure(report_read.get())) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return errno_error(*err);
  }

  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: the program still runs; only its exit status stays unread.
  }
  return pid;
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

}  // namespace cv::os
