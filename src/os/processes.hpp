// Other processes of the machine: a snapshot of /proc, handles that keep naming the process
// they were opened for (pid file descriptors), signals and waits on them, and the start of a
// program that runs on by itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "os/unique_fd.hpp"
#include "util/result.hpp"

namespace cv::os {

// One process as /proc showed it. `start_time` (clock ticks after boot) tells a process apart
// from a later one that got the same id.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  uid_t real_uid = 0;
  uid_t effective_uid = 0;
  unsigned long long start_time = 0;
  std::filesystem::path executable;  // from /proc/<pid>/exe; empty when it cannot be read
};

// Every process in /proc. A process that ends while it is read is left out. Error: the
// system's description when /proc cannot be listed.
Result<std::vector<ProcessEntry>> list_processes();

// The entry's process, for as long as the handle lives; never another one with the same id.
class ProcessHandle {
 public:
  // A process that has ended since it was listed gives a handle that tells so. Error: the
  // system's description.
  static Result<ProcessHandle> open(const ProcessEntry& entry);

  // Sends the signal. A process that has already ended takes it as done.
  Status signal(int sig) const;
  // Whether the process has ended (a zombie has).
  bool ended() const;

  // Waits until every one of the processes has ended, or the time is up.
  static void wait_for_end(const std::vector<const ProcessHandle*>& processes,
                           std::chrono::milliseconds limit);

 private:
  explicit ProcessHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Starts the program that the descriptor names (O_PATH is enough: the file itself, never found
// again by its name), with `name` as its only argument word, the environment and working
// folder of this process, every signal at its default and none blocked, standard input from
// /dev/null and the standard output and error of this process; no other descriptor is passed
// on. It is not waited for: a thread of its own reaps it when it ends, so no zombie stays.
// Answers its process id; error: the system's description ("Permission denied" for a file
// that is not a regular file with an execute bit).
Result<pid_t> start_detached(const UniqueFd& program, const std::filesystem::path& name);

// The running program's own executable, from /proc/self/exe.
std::optional<std::filesystem::path> own_executable();

}  // namespace cv::os
