// What the benchmarks share: the curl program as the reference client, the memory figures of a
// process, medians, and the verdicts against the goals that decide the exit status (0: every goal
// met, 1: a goal missed, 2: the run could not be set up or measured).
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "util/result.hpp"

namespace cv::bench {

constexpr double kMiB = 1024.0 * 1024.0;

// What the curl program reports of one transfer (its -w variables).
struct CurlFigures {
  int status = 0;
  double bytes = 0;       // size_download
  double seconds = 0;     // time_total
  double first_byte = 0;  // time_starttransfer
};

// Runs curl with `args` (no proxy, errors shown, HTTP errors fail) and reads its figures.
inline Result<CurlFigures> run_curl(std::vector<std::string> args) {
  std::vector<std::string> command = {"curl",
                                      "--silent",
                                      "--show-error",
                                      "--fail",
                                      "--noproxy",
                                      "*",
                                      "-w",
                                      "%{http_code} %{size_download} %{time_total} "
                                      "%{time_starttransfer}\\n"};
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
  // `figure` tells the measured value against its goal.
  void judge(const std::string& goal, const std::string& figure, bool met) {
    std::printf("%-7s %-52s %s\n", met ? "ok" : "MISSED", goal.c_str(), figure.c_str());
    std::fflush(stdout);
    if (!met) ++missed_;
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

}  // namespace cv::bench
