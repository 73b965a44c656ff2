// A private world for the mount client tests: a temporary home, copies of the fake clients
// inside it, caches of its own whose clock is in the test's hand, and only clients inside the
// home counted as running or stopped, so a test never sees or signals a process it did not
// start. Whatever fake client still runs when the rig goes is ended.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mount/mount_caches.hpp"
#include "mount/mount_client_processes.hpp"
#include "mount/mount_client_search.hpp"
#include "os/processes.hpp"
#include "support/temp_folder.hpp"
#include "util/json.hpp"

namespace cv::test {

enum class Fake {
  Cindervale,  // "CindervaleClient"
  Tolvane,     // "TolvaneClient"
  Stubborn,    // "CindervaleClient" that ignores SIGTERM
};

inline std::filesystem::path fake_client_build(Fake kind) {
  switch (kind) {
    case Fake::Cindervale:
      return std::filesystem::path(CV_FAKE_CLIENT_DIR) / "CindervaleClient";
    case Fake::Tolvane:
      return std::filesystem::path(CV_FAKE_CLIENT_DIR) / "TolvaneClient";
    case Fake::Stubborn:
      break;
  }
  return std::filesystem::path(CV_STUBBORN_CLIENT_DIR) / "CindervaleClient";
}

// Whether the process is gone or a zombie.
inline bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const std::string* stat = &line;
  size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

inline bool wait_until(const std::function<bool()>& done, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class MountRig {
 public:
  MountRig() : MountRig(nullptr) {}
  // A rig in a home that the test already has.
  explicit MountRig(TempHome& home) : MountRig(&home) {}
  ~MountRig() {
    end_own_clients();
    mount::limit_mount_clients_for_test({});
  }
  MountRig(const MountRig&) = delete;
  MountRig& operator=(const MountRig&) = delete;

 private:
  explicit MountRig(TempHome* given)
      : own_(given ? nullptr : std::make_unique<TempHome>()), home(given ? *given : *own_) {
    mount::limit_mount_clients_for_test(home.root());
  }
  std::unique_ptr<TempHome> own_;

 public:
  TempHome& home;

  // Puts a copy of the fake client into the folder (below the home unless absolute), as the
  // file `name` (by default its own name), mode 0755; answers its path.
  std::filesystem::path install(const std::filesystem::path& dir, Fake kind = Fake::Cindervale,
                                std::string name = "") const {
    const auto build = fake_client_build(kind);
    const auto folder = dir.is_absolute() ? dir : home.root() / dir;
    std::filesystem::create_directories(folder);
    const auto target = folder / (name.empty() ? build.filename().string() : name);
    std::filesystem::copy_file(build, target, std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
  }

  // The rig's caches, for the calls of the test and for an application's state to hold.
  mount::MountCaches& caches() const { return *caches_; }
  const std::shared_ptr<mount::MountCaches>& shared_caches() const { return caches_; }

  // Moves the caches' clock on.
  void advance(std::chrono::seconds by) { *offset_ = offset_->load() + by; }

  // The records of the fake client at `exe`, one per start, once there are `count` of them.
  std::vector<json> records(const std::filesystem::path& exe, size_t count = 1,
                            double seconds = 20) const {
    std::vector<json> found;
    wait_until(
        [&] {
          found = read_records(exe);
          return found.size() >= count;
        },
        seconds);
    EXPECT_EQ(found.size(), count) << "starts recorded by " << exe;
    return found;
  }
  std::vector<json> read_records(const std::filesystem::path& exe) const {
    std::vector<json> found;
    const std::string prefix = exe.filename().string() + ".";
    for (const auto& e : std::filesystem::directory_iterator(exe.parent_path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(".json"))
        found.push_back(parse_json(home.read(e.path()).value_or("")));
    }
    return found;
  }

  // The test's own fake clients that run now: those whose executable lies in the home.
  std::vector<os::ProcessEntry> own_clients() const {
    std::vector<os::ProcessEntry> own;
    auto all = os::list_processes();
    if (!all) return own;
    for (const auto& p : *all) {
      auto rel = p.executable.lexically_relative(home.root());
      if (!p.executable.empty() && !rel.empty() && *rel.begin() != "..") own.push_back(p);
    }
    return own;
  }

 private:
  // The fake clients and the children they started.
  void end_own_clients() const {
    auto all = os::list_processes();
    if (!all) return;
    std::vector<os::ProcessEntry> own = own_clients();
    for (const auto& p : *all)
      for (size_t i = 0; i < own.size(); ++i)
        if (p.parent == own[i].pid) own.push_back(p);
    for (const auto& p : own) {
      if (auto h = os::ProcessHandle::open(p)) {
        (void)h->signal(SIGKILL);
        os::ProcessHandle::wait_for_end({&*h}, std::chrono::seconds(5));
      }
    }
  }

  // The caches' clock moves only when the test moves it; it holds its offset, so that caches
  // kept by a state beyond the rig never read a rig that is gone.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::duration>> offset_ =
      std::make_shared<std::atomic<std::chrono::steady_clock::duration>>();
  std::shared_ptr<mount::MountCaches> caches_ =
      std::make_shared<mount::MountCaches>([base = std::chrono::steady_clock::now(),
                                            offset = offset_] { return base + offset->load(); });
};

// Why a test that runs the development host's own client search and stop cannot run here: an
// installed client, or a client of this user that runs; empty when neither. A process list
// that cannot be read fails the test.
inline std::string other_mount_client() {
  if (mount::find_mount_client("").has_value()) return "a mount client is installed";
  auto all = os::list_processes();
  if (!all.ok()) {
    ADD_FAILURE() << "the processes cannot be listed: " << all.error();
    return "the processes cannot be listed";
  }
  if (!mount::client_processes(*all, "CindervaleClient").empty() ||
      !mount::client_processes(*all, "TolvaneClient").empty())
    return "a mount client of this user runs";
  return "";
}

}  // namespace cv::test
