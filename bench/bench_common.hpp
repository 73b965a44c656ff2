// What the benchmarks share: the curl program as the reference client, the memory figures of a
// process, medians, the verdicts against the goals that decide the exit status (0: every goal
// met, 1: a goal missed, 2: the run could not be set up or measured), and the smoke run.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <filesystem>

#include "support/child_process.hpp"
#include "support/service_program.hpp"
#include "util/result.hpp"

namespace cv::bench {

constexpr double kMiB = 1024.0 * 1024.0;

// BENCH_SMOKE=1 (the suite's smoke run, ctest -L bench): each benchmark runs once at a small
// size, so that it is seen to run and print its figures; a missed goal does not count then.
inline bool smoke() {
  static const bool on = [] {
    const char* value = std::getenv("BENCH_SMOKE");
    return value && std::string_view(value) == "1";
  }();
  return on;
}

// The size of a run: `full` as measured, `small` in the smoke run.
template <class T>
T sized(T full, T small) {
  return smoke() ? small : full;
}

// What the curl program reports of one transfer (its -w variables).
struct CurlFigures {
  int status = 0;
  double bytes = 0;       // size_download
  double seconds = 0;     // time_total
  double first_byte = 0;  // time_starttransfer
};

// Runs curl with `args` (no proxy, errors shown, HTTP errors fail) and reads its figures.
inline Result<CurlFigures> run_curl(std::vector<std::string> args) {
  const std::string report = "%{http_code} %{size_download} %{time_total} %{time_starttransfer}\\n";
  std::vector<std::string> command = {"curl",      "--silent", "--show-error", "--fail",
                                      "--noproxy", "*",        "-w",           report};
  command.insert(command.end(), args.begin(), args.end());
  test::ChildProcess curl(command, {.err = test::Stdio::Inherit});
  const auto status = curl.wait(600);
  CurlFigures f;
  const std::string& out = curl.output();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 ||
      std::sscanf(out.c_str(), "%d %lf %lf %lf", &f.status, &f.bytes, &f.seconds, &f.first_byte) !=
          4)
    return fail("curl failed: " + out);
  return f;
}

// A figure of /proc/<pid>/status in bytes ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
inline double status_bytes(const std::string& pid, const char* key) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::string(key).size()) * 1024;
  return 0;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The goals of one benchmark, each printed with its figure as it is judged.
class Verdicts {
 public:
  // `figure` tells the measured value against its goal. In the smoke run a miss is printed
  // ("missed") but does not count.
  void judge(const std::string& goal, const std::string& figure, bool met) {
    std::printf("%-7s %-52s %s\n",
                met       ? "ok"
                : smoke() ? "missed"
                          : "MISSED",
                goal.c_str(), figure.c_str());
    std::fflush(stdout);
    if (!met && !smoke()) ++missed_;
  }
  // A check of what the benchmark did (every answer right, a file arrived whole): unlike a
  // goal it counts in the smoke run too.
  void check(const std::string& what, bool held) {
    std::printf("%-7s %s\n", held ? "ok" : "MISSED", what.c_str());
    std::fflush(stdout);
    if (!held) ++missed_;
  }
  // A goal that could not be measured: the run fails.
  void could_not_run(const std::string& what) {
    std::printf("FAILED  %s\n", what.c_str());
    std::fflush(stdout);
    broken_ = true;
  }
  int exit_code() const {
    if (broken_) return 2;
    return missed_ ? 1 : 0;
  }

 private:
  int missed_ = 0;
  bool broken_ = false;
};

inline std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, pattern, a, b, c);
  return buf;
}

// The test service program with its seeded account, until this object goes. It runs as a
// process of its own, so that what it stores does not count in the benchmark's memory; it keeps
// the memory it frees and takes large pages, so that its own page faults do not set the pace.
// All its threads share one arena: the arena of a thread of its own cannot hold a block beyond
// 64 MiB (the join of a chunked upload, a stored file) and maps each anew, so without it every
// large upload faulted in fresh memory again.
class ServiceProcess {
 public:
  static constexpr const char* kToken = "demo-app-token";  // the seeded account
  static constexpr const char* kRoot = "/users/1001";

  ServiceProcess()
      : program_({"--seed"}, {{"GLIBC_TUNABLES",
                               "glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=4294967296:"
                               "glibc.malloc.trim_threshold=68719476736:glibc.malloc.hugetlb=1"}}),
        url_(program_.line()) {}
  bool ok() const { return program_.started() && !url_.empty(); }
  const std::string& url() const { return url_; }

 private:
  test::ServiceProgram program_;
  std::string url_;
};

inline bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// The lines of a curl config for one multipart POST with the seeded account's token.
inline std::string curl_post(const std::string& url, const std::vector<std::string>& forms) {
  std::string out = "url = \"" + url + "\"\nheader = \"Authorization: Bearer " +
                    std::string(ServiceProcess::kToken) +
                    "\"\nheader = \"Expect:\"\noutput = \"/dev/null\"\nfail\n";
  for (const auto& f : forms) out += "form = \"" + f + "\"\n";
  return out;
}

// Runs a program to its end, its output dropped; true when it ends with 0.
inline bool run(const std::vector<std::string>& args) {
  test::ChildProcess child(args, {.out = test::Stdio::Null, .err = test::Stdio::Inherit});
  return child.started() && child.wait_exit_code() == 0;
}

// Runs several programs side by side (their standard error dropped: curl's progress meter);
// true when all end with 0.
inline bool run_all(const std::vector<std::vector<std::string>>& commands) {
  std::vector<std::unique_ptr<test::ChildProcess>> children;
  children.reserve(commands.size());
  for (const auto& args : commands)
    children.push_back(std::make_unique<test::ChildProcess>(
        args, test::ChildOptions{.out = test::Stdio::Inherit, .err = test::Stdio::Null}));
  bool ok = true;
  for (auto& child : children) ok = child->started() && child->wait_exit_code() == 0 && ok;
  return ok;
}

// VmRSS or VmHWM of this process, in bytes.
inline double own_status_bytes(const char* key) { return status_bytes("self", key); }

struct Measure {
  double seconds = 0;
  double peak_above_idle = 0;  // bytes of this process
  bool ok = false;
};

template <class Fn>
Measure measure(Fn fn) {
  Measure m;
  const double idle = own_status_bytes("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts anew from here
  const auto start = std::chrono::steady_clock::now();
  m.ok = fn();
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_above_idle = std::max(0.0, own_status_bytes("VmHWM:") - idle);
  return m;
}

// The best time of each of two contenders over `rounds` runs taken in turn, so that the state
// of the machine (the disk's write-back above all) falls on both alike; `prepare` runs before
// each. A contender that fails leaves its ok false.
template <class Ours, class Theirs, class Prepare>
std::pair<Measure, Measure> in_turn(int rounds, Ours ours, Theirs theirs, Prepare prepare) {
  Measure best[2];
  for (int i = 0; i < rounds; ++i) {
    for (int side = 0; side < 2; ++side) {
      prepare();
      Measure m = side == 0 ? measure(ours) : measure(theirs);
      if (!m.ok) {
        best[side].ok = false;
        return {best[0], best[1]};
      }
      Measure& b = best[side];
      if (!b.ok || m.seconds < b.seconds) b.seconds = m.seconds;
      b.peak_above_idle = std::max(b.peak_above_idle, m.peak_above_idle);
      b.ok = true;
    }
  }
  return {best[0], best[1]};
}

}  // namespace cv::bench
