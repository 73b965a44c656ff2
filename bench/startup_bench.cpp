// Start-up benchmark of the real window: the desktop program (bench/programs/startup_window, the
// program with a stamp at the page's first command) against a bare WebKitGTK window
// (bench/programs/bare_window: no core, the same page files under a scheme of its own and a
// stand-in bridge that refuses every call), each started anew as its own process under a private
// Xvfb display and session bus, in turn.
// Figures of each start:
// - time: from the start of the process to the page's first command ("settings_get") reaching
//   the core, or the bare window's main loop;
// - memory: the private memory of the window's web process (the sum of the Private_* lines of
//   its smaps_rollup) once the page has settled (two readings half a second apart agree).
// Each round starts both, the order swapped every round; a first round of both warms the disk
// cache and the web data folders and is not counted. Each figure is the median of the rounds;
// each ratio the median of the rounds' ratios. Every round's figures are printed too, with the
// starts whose main loop WebKit held for about half a second in the view's first draw.
// Goal: both at most 1.1x the bare window's.
// `--smoke` (or BENCH_SMOKE=1): one round without warm-up, to show that the benchmark runs.
// Exits 1 when a goal is missed, 2 when the run cannot be set up or a window fails to start.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "gui/desktop_servers.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace {

constexpr double kGoal = 1.1;  // the program at most this many times the bare window's figures

struct Start {
  double seconds = 0;       // to the page's first command
  double load_seconds = 0;  // to the end of the load as the window hears of it (bare window)
  double private_bytes = 0;
  double loop_busy_seconds = -1;  // from the main loop's first turn until it first went idle
};

// A main loop busy this long before it first went idle was held by WebKit's first draw of the
// view (see programs/loop_watch.hpp): an unheld start's loop is idle within about 0.1 s.
constexpr double kHeldLoopSeconds = 0.3;

struct Side {
  const char* name;
  std::vector<std::string> command;
  std::vector<Start> starts;
};

// The sum of the Private_* lines of /proc/<pid>/smaps_rollup, in bytes; 0 when unreadable.
double private_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  double sum = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Private_", 0) == 0) sum += std::atof(line.c_str() + line.find(':') + 1) * 1024;
  return sum;
}

// The parent and the name (comm) of a process.
bool parent_and_name(pid_t pid, pid_t& parent, std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  rest >> state >> parent;
  return static_cast<bool>(rest);
}

// The web process among the descendants of `root`: WebKit names it WebKitWebProcess (its name
// cut to 15 characters).
std::optional<pid_t> web_process_of(pid_t root) {
  std::vector<pid_t> family{root};
  std::vector<std::pair<pid_t, std::pair<pid_t, std::string>>> all;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      const pid_t pid = std::atoi(e->d_name);
      pid_t parent = 0;
      std::string name;
      if (pid > 0 && parent_and_name(pid, parent, name)) all.push_back({pid, {parent, name}});
    }
    closedir(dir);
  }
  for (size_t i = 0; i < family.size(); ++i)
    for (const auto& [pid, info] : all)
      if (info.first == family[i]) {
        if (info.second.rfind("WebKitWebProces", 0) == 0) return pid;
        family.push_back(pid);
      }
  return std::nullopt;
}

// Starts one window and takes its figures; its process is ended before this returns.
cv::Result<Start> start_once(const Side& side, int settle_ms) {
  const auto started = std::chrono::steady_clock::now();
  cv::test::ChildProcess child(side.command, {.out = cv::test::Stdio::Pipe,
                                              .err = cv::test::Stdio::Inherit,
                                              .stop_signal = SIGKILL,
                                              .stop_grace_ms = 0});
  if (!child.started()) return cv::fail(std::string(side.name) + " did not start");
  Start s;
  for (;;) {
    auto line = child.read_line(120'000);
    if (!line) return cv::fail(std::string(side.name) + " reported nothing: " + child.output());
    long long ns = 0;
    char word[32] = {};
    if (std::sscanf(line->c_str(), "%31s %lld", word, &ns) != 2) continue;
    const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
    const double seconds = std::chrono::duration<double>(at - started).count();
    if (std::strcmp(word, "loaded") == 0) s.load_seconds = seconds;
    if (std::strcmp(word, "loop-busy") == 0) s.loop_busy_seconds = static_cast<double>(ns) / 1e9;
    if (std::strcmp(word, "first-call") == 0) {
      s.seconds = seconds;
      break;
    }
  }
  // The page goes on painting after its first call or its load: the figure is taken once two
  // readings half a second apart are within 256 KiB, at most 20 s after the settling time.
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  const auto web = web_process_of(child.pid());
  if (!web) return cv::fail(std::string(side.name) + ": no web process found");
  s.private_bytes = private_bytes(*web);
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double now = private_bytes(*web);
    const bool steady = std::abs(now - s.private_bytes) < 256 * 1024;
    s.private_bytes = now;
    if (steady) break;
  }
  if (s.private_bytes <= 0) return cv::fail(std::string(side.name) + ": no smaps_rollup");
  // The loop's report, when it came after the first command.
  while (s.loop_busy_seconds < 0) {
    auto line = child.read_line(1);
    if (!line) break;
    long long ns = 0;
    if (std::sscanf(line->c_str(), "loop-busy %lld", &ns) == 1)
      s.loop_busy_seconds = static_cast<double>(ns) / 1e9;
  }
  child.signal(SIGTERM);
  if (!child.wait(30)) return cv::fail(std::string(side.name) + " did not end on SIGTERM");
  return s;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

std::vector<double> figures(const Side& side, double Start::*member) {
  std::vector<double> out;
  for (const Start& s : side.starts) out.push_back(s.*member);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = cv::bench::smoke() || (argc > 1 && std::strcmp(argv[1], "--smoke") == 0);
  const int rounds = smoke ? 1 : 15;
  const int settle_ms = smoke ? 500 : 2000;
  cv::bench::Verdicts verdicts;

  cv::test::XvfbDesktop desktop;
  cv::test::TempHome home;
  if (!desktop.ok()) {
    verdicts.could_not_run("startup_bench: no Xvfb display or session bus");
    return verdicts.exit_code();
  }
  Side sides[] = {
      {"the program", {CV_STARTUP_WINDOW}, {}},
      {"the bare window", {CV_BARE_WINDOW, CV_PAGE_DIST_DIR}, {}},
  };
  for (int round = smoke ? 1 : 0; round <= rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      Side& side = sides[(round + turn) % 2];
      auto s = start_once(side, settle_ms);
      if (!s) {
        verdicts.could_not_run("startup_bench: " + s.error());
        return verdicts.exit_code();
      }
      if (round > 0) side.starts.push_back(*s);  // round 0 warms up
    }
  }

  const Side& ours = sides[0];
  const Side& bare = sides[1];
  const double our_s = cv::bench::median(figures(ours, &Start::seconds));
  const double bare_s = cv::bench::median(figures(bare, &Start::seconds));
  const double our_mem = cv::bench::median(figures(ours, &Start::private_bytes));
  const double bare_mem = cv::bench::median(figures(bare, &Start::private_bytes));
  std::printf(
      "start-up, to the page's first command: program %.0f ms, bare window %.0f ms "
      "(median of %d; load %s)\n",
      our_s * 1000, bare_s * 1000, rounds, load_average().c_str());
  // For comparison only: the bare window hears that its load finished before the page's script
  // has run (the module waits for the style sheet and the first layout), so this point leaves
  // out the page's own start.
  const double bare_load = cv::bench::median(figures(bare, &Start::load_seconds));
  std::printf("  (bare window's load finished at %.0f ms: program / that %.2fx)\n",
              bare_load * 1000, our_s / bare_load);
  std::printf("web process private memory: program %.1f MiB, bare window %.1f MiB\n",
              our_mem / cv::bench::kMiB, bare_mem / cv::bench::kMiB);
  // Each round's two starts are judged against each other, so that a change of the machine's
  // load between rounds falls on both; the figure is the median of those ratios.
  auto ratio = [&](double Start::*member) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.starts.size() && i < bare.starts.size(); ++i)
      ratios.push_back(ours.starts[i].*member / bare.starts[i].*member);
    return cv::bench::median(ratios);
  };
  // Every round's figures, so that the spread behind the medians shows: a start whose main loop
  // was held by WebKit's first draw (marked "held") comes about half a second late.
  auto held = [](const Start& s) { return s.loop_busy_seconds > kHeldLoopSeconds; };
  auto mark = [&](const Start& s) { return held(s) ? " held" : ""; };
  for (size_t i = 0; i < ours.starts.size() && i < bare.starts.size(); ++i)
    std::printf("  round %2zu: program %4.0f ms%s, bare window %4.0f ms%s (%.2fx); memory %.2fx\n",
                i + 1, ours.starts[i].seconds * 1000, mark(ours.starts[i]),
                bare.starts[i].seconds * 1000, mark(bare.starts[i]),
                ours.starts[i].seconds / bare.starts[i].seconds,
                ours.starts[i].private_bytes / bare.starts[i].private_bytes);
  auto held_count = [&](const Side& side) {
    return std::count_if(side.starts.begin(), side.starts.end(), held);
  };
  std::printf("  starts held in the first draw: program %td of %zu, bare window %td of %zu\n",
              held_count(ours), ours.starts.size(), held_count(bare), bare.starts.size());
  const double time_ratio = ratio(&Start::seconds);
  const double memory_ratio = ratio(&Start::private_bytes);
  verdicts.judge("start-up: program / bare window",
                 cv::bench::format("%.2fx (goal <= %.1fx)", time_ratio, kGoal),
                 time_ratio <= kGoal);
  verdicts.judge("web process private memory: program / bare window",
                 cv::bench::format("%.2fx (goal <= %.1fx)", memory_ratio, kGoal),
                 memory_ratio <= kGoal);
  return verdicts.exit_code();
}
