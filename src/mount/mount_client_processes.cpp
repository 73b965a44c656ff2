/*
 * Finds the user's mount-client processes in a process snapshot and stops them. Matching goes by
 * the executable's file name, lowered in ASCII, and keeps only processes whose real and effective
 * ids are the caller's. In tests the matches are further limited to a folder set through a
 * mutex-guarded scope. mount_client_running answers from the 3 s cache or takes a snapshot and
 * stores the answer. stop_client_processes expands the matches to their same-user descendants,
 * signals them through opened handles, waits, and kills what remains.
 */
#include "mount/mount_client_processes.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "mount/mount_caches.hpp"
#include "mount/mount_client_search.hpp"
#include "util/ascii.hpp"

namespace cv::mount {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kTermGrace{3};
// After SIGKILL the kernel ends a process at once, unless it sits in an uninterruptible wait.
constexpr std::chrono::seconds kKillWait{1};

std::mutex scope_mu;
fs::path test_scope;

bool in_test_scope(const fs::path& executable) {
  std::lock_guard lock(scope_mu);
  // An empty scope, the normal case, lets every path through.
  if (test_scope.empty()) return true;
  auto rel = executable.lexically_relative(test_scope);
  // Example: scope /t and executable /t/a/x give a/x, accepted; /u/x gives ../u/x, rejected.
  return !rel.empty() && *rel.begin() != "..";
}

bool is_users(const os::ProcessEntry& p) {
  const uid_t me = ::getuid();
  return p.real_uid == me && p.effective_uid == me;
}

// The roots and every process of the user below them, each once.
std::vector<os::ProcessEntry> with_descendants(const std::vector<os::ProcessEntry>& all,
                                               std::vector<os::ProcessEntry> roots) {
  std::set<pid_t> taken;
  for (const auto& r : roots) taken.insert(r.pid);
  // roots grows while it is walked, so index-based iteration reaches grandchildren too; parent is
  // copied before push_back can reallocate, and taken keeps a process reached twice from being
  // added again.
  for (size_t i = 0; i < roots.size(); ++i) {
    const pid_t parent = roots[i].pid;
    for (const auto& p : all)
      if (p.parent == parent && is_users(p) && taken.insert(p.pid).second) roots.push_back(p);
  }
  return roots;
}

}  // namespace

std::vector<os::ProcessEntry> client_processes(const std::vector<os::ProcessEntry>& all,
                                               std::string_view name) {
  const std::string wanted = ascii_lower(name);
  std::vector<os::ProcessEntry> found;
  for (const auto& p : all) {
    if (p.executable.empty() || !is_users(p)) continue;
    if (ascii_lower(p.executable.filename().string()) != wanted) continue;
    if (in_test_scope(p.executable)) found.push_back(p);
  }
  return found;
}

bool mount_client_running(MountCaches& caches) {
  if (auto cached = caches.client_running().fresh()) return *cached;
  bool running = false;
  if (auto all = os::list_processes()) {
    running = !client_processes(*all, kMountClientName).empty() ||
              !client_processes(*all, kLegacyMountClientName).empty();
  }
  caches.client_running().store(running);
  return running;
}

Status stop_client_processes(std::string_view name) {
  auto all = os::list_processes();
  if (!all) return fail("停止コマンドを実行できません: " + all.error());
  auto roots = client_processes(*all, name);
  if (roots.empty()) return fail("プロセスが見つかりません: " + std::string(name));
  // The first root_count targets are the matched clients; only failures on them decide the result,
  // and descendants are best effort.
  const size_t root_count = roots.size();
  auto targets = with_descendants(*all, std::move(roots));

  // Handles first: a signal then reaches the listed process even if its id is reused.
  std::vector<os::ProcessHandle> handles;
  std::optional<std::string> last_error;
  bool reached_a_root = false;
  for (size_t i = 0; i < targets.size(); ++i) {
    auto handle = os::ProcessHandle::open(targets[i]);
    if (!handle) {
      if (i < root_count) last_error = handle.error();
      continue;
    }
    if (auto sent = handle->signal(SIGTERM); !sent) {
      if (i < root_count) last_error = sent.error();
      continue;
    }
    if (i < root_count) reached_a_root = true;
    handles.push_back(std::move(handle).value());
  }
  if (!reached_a_root)
    return fail("停止コマンドを実行できません: " + last_error.value_or("No such process"));

  std::vector<const os::ProcessHandle*> waiting;
  waiting.reserve(handles.size());
  for (const auto& h : handles) waiting.push_back(&h);
  os::ProcessHandle::wait_for_end(waiting, kTermGrace);
  waiting.clear();
  // Only handles still running after the grace period get SIGKILL and are waited for again; the
  // stop reports success whether or not they end.
  for (const auto& h : handles) {
    if (h.ended()) continue;
    (void)h.signal(SIGKILL);
    waiting.push_back(&h);
  }
  os::ProcessHandle::wait_for_end(waiting, kKillWait);
  return ok_status();
}

void limit_mount_clients_for_test(fs::path folder) {
  std::lock_guard lock(scope_mu);
  test_scope = std::move(folder);
}

}  // namespace cv::mount
