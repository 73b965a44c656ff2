#include "platform/processes.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/c_handle.hpp"
#include "platform/sys_error.hpp"
#include "platform/whole_file.hpp"

extern char** environ;

namespace cv {
namespace fs = std::filesystem;
namespace {

Error errno_error(int err) { return fail(system_error_text(err)); }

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
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.remove_suffix(deleted.size());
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

Result<pid_t> start_detached(const fs::path& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The program starts with every signal at its default and none blocked, whatever the
  // starting thread had.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return errno_error(rc);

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

}  // namespace cv
