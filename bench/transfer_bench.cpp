// Transfer benchmark, against the test service program on loopback, side by side with the curl
// program in one run:
//   - download of a 1 GiB file: throughput against `curl -o` of the same address, and the peak
//     memory of this process above idle (it must not grow with the file);
//   - chunked upload of a 1 GiB file: throughput against the best of curl posting the same 8 MiB
//     chunks four at a time (one curl with --parallel, and four curls side by side), and the
//     peak memory above idle (at most five chunks);
//   - 1,000 files of 4 KiB in one upload batch: files per second against curl posting them one
//     after another.
// The service runs as a process of its own, so that what it stores does not count here.
// Prints each figure and ratio; exits 1 when a target is missed, 2 when the run cannot be set up.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/service_program.hpp"
#include "support/temp_folder.hpp"
#include "transfers/chunked_upload.hpp"
#include "transfers/download.hpp"
#include "transfers/upload.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kBigSize = uint64_t{1} << 30;
constexpr int kSmallFiles = 1000;
constexpr size_t kSmallSize = 4096;
constexpr int kRounds = 3;  // each figure is the best of this many runs
constexpr double kThroughputTarget = 0.90;
constexpr double kDownloadMemoryTarget = 16.0;  // MiB above idle
constexpr double kUploadMemoryTarget = 5.0 * cv::UPLOAD_CHUNK_SIZE / (1 << 20);
constexpr const char* kToken = "demo-app-token";  // the seeded account of the test service
constexpr const char* kRoot = "/users/1001";

double mib(double bytes) { return bytes / (1 << 20); }

// VmRSS or VmHWM of this process, in bytes.
uint64_t status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size())) * 1024;
  return 0;
}

// Starts counting the peak anew from the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a program to its end, its output dropped; its exit status, or -1.
int run(const std::vector<std::string>& args) {
  cv::test::ChildProcess child(args,
                               {.out = cv::test::Stdio::Null, .err = cv::test::Stdio::Inherit});
  return child.wait_exit_code();
}

// Runs several programs side by side (curl's progress meter dropped); true when all succeed.
bool run_all(const std::vector<std::vector<std::string>>& commands) {
  std::vector<std::unique_ptr<cv::test::ChildProcess>> children;
  for (const auto& args : commands)
    children.push_back(std::make_unique<cv::test::ChildProcess>(
        args,
        cv::test::ChildOptions{.out = cv::test::Stdio::Inherit, .err = cv::test::Stdio::Null}));
  bool ok = true;
  for (auto& child : children) ok = child->wait_exit_code() == 0 && ok;
  return ok;
}

// The test service program with its seeded account, until this object goes.
class ServiceProcess {
 public:
  // The service keeps the memory it frees and takes large pages, so that its own page faults
  // do not set the pace.
  ServiceProcess()
      : program_({"--seed"}, {{"GLIBC_TUNABLES",
                               "glibc.malloc.mmap_threshold=4294967296:"
                               "glibc.malloc.trim_threshold=68719476736:glibc.malloc.hugetlb=1"}}) {
  }
  bool start() {
    url_ = program_.line();
    return program_.started() && !url_.empty();
  }
  const std::string& url() const { return url_; }

 private:
  cv::test::ServiceProgram program_;
  std::string url_;
};

// A signed-in state on the service, as after a sign-in with the demo token.
bool sign_in(cv::AppState& state, const std::string& url) {
  auto client =
      cv::build_http_client(url, cv::Credential{cv::Credential::Kind::BearerToken, kToken});
  if (!client) return false;
  client->account_root = kRoot;
  cv::store_session(state, *client);
  return true;
}

bool write_big_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (uint64_t written = 0; written < kBigSize; written += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

struct Measure {
  double seconds = 0;
  double peak_above_idle = 0;  // bytes
  bool ok = false;
};

template <class Fn>
Measure measure(Fn fn) {
  Measure m;
  const uint64_t idle = status_bytes("VmRSS:");
  reset_peak();
  const auto start = Clock::now();
  m.ok = fn();
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t peak = status_bytes("VmHWM:");
  m.peak_above_idle = peak > idle ? static_cast<double>(peak - idle) : 0.0;
  return m;
}

// The best time of each of two contenders over kRounds runs taken in turn, so that the state of
// the machine (the disk's write-back above all) falls on both alike; `prepare` runs before each.
template <class Ours, class Theirs, class Prepare>
std::pair<Measure, Measure> in_turn(Ours ours, Theirs theirs, Prepare prepare) {
  Measure best[2];
  for (int i = 0; i < kRounds; ++i) {
    for (int side = 0; side < 2; ++side) {
      prepare();
      Measure m = side == 0 ? measure(ours) : measure(theirs);
      if (!m.ok) return {best[0], best[1]};
      Measure& b = best[side];
      if (!b.ok || m.seconds < b.seconds) b.seconds = m.seconds;
      b.peak_above_idle = std::max(b.peak_above_idle, m.peak_above_idle);
      b.ok = true;
    }
  }
  return {best[0], best[1]};
}

int failures = 0;

void report_ratio(const char* what, double ours, double theirs, double target, const char* unit) {
  const double ratio = ours / theirs;
  const bool met = ratio >= target;
  if (!met) ++failures;
  std::printf("%-34s core %10.1f %s   curl %10.1f %s   ratio %.3f (target >= %.2f) %s\n", what,
              ours, unit, theirs, unit, ratio, target, met ? "ok" : "MISSED");
}

void report_memory(const char* what, double bytes, double target_mib) {
  const bool met = mib(bytes) <= target_mib;
  if (!met) ++failures;
  std::printf("%-34s peak above idle %.1f MiB (target <= %.1f MiB) %s\n", what, mib(bytes),
              target_mib, met ? "ok" : "MISSED");
}

// The lines of a curl config for one multipart POST.
std::string curl_post(const std::string& url, const std::vector<std::string>& forms) {
  std::string out = "url = \"" + url + "\"\nheader = \"Authorization: Bearer " +
                    std::string(kToken) +
                    "\"\nheader = \"Expect:\"\noutput = \"/dev/null\"\nfail\n";
  for (const auto& f : forms) out += "form = \"" + f + "\"\n";
  return out;
}

bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// curl posting the chunks of `chunks` (in order) under one upload id, `parallel` at a time in one
// process, or spread over `processes` curls side by side; then the finalize request.
bool curl_chunked(const std::string& url, const std::vector<fs::path>& chunks, const fs::path& work,
                  const std::string& id, int parallel, int processes) {
  const std::string target = std::string(kRoot) + "/big.bin";  // where the core uploads it too
  const std::string total = std::to_string(chunks.size());
  std::vector<std::string> configs(processes);
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string& c = configs[i % processes];
    if (!c.empty()) c += "next\n";
    c += curl_post(
        url + "/api/upload-chunk",
        {"path=" + target, "upload_id=" + id, "index=" + std::to_string(i), "total=" + total,
         "file=@" + chunks[i].string() + ";type=application/octet-stream"});
  }
  std::vector<std::vector<std::string>> commands;
  for (int p = 0; p < processes; ++p) {
    const fs::path config = work / ("curl-" + std::to_string(p) + ".conf");
    if (!write_text(config, configs[p])) return false;
    std::vector<std::string> args = {"curl", "-s", "-K", config.string()};
    if (parallel > 1)
      args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    commands.push_back(std::move(args));
  }
  if (!run_all(commands)) return false;
  const fs::path finalize = work / "curl-finalize.conf";
  return write_text(finalize, curl_post(url + "/api/upload-finalize",
                                        {"path=" + target, "upload_id=" + id, "total=" + total})) &&
         run({"curl", "-s", "-K", finalize.string()}) == 0;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  cv::test::NoProxyEnv no_proxy;
  cv::test::TempFolder work("cv-transfer-bench");
  if (work.root().empty()) return 2;
  const fs::path big = work.root() / "big.bin";
  std::printf("writing a 1 GiB file ...\n");
  if (!write_big_file(big)) return 2;

  std::atomic<uint64_t> events{0};
  const cv::EventSink sink = [&events](const std::string&, const cv::JsonText&) { ++events; };

  // Chunked upload.
  {
    ServiceProcess svc;
    cv::AppState state;
    if (!svc.start() || !sign_in(state, svc.url())) return 2;
    const fs::path chunk_dir = work.root() / "chunks";
    fs::create_directories(chunk_dir);
    if (run({"split", "-b", std::to_string(cv::UPLOAD_CHUNK_SIZE), "-d", "-a", "4", big.string(),
             (chunk_dir / "c").string()}) != 0)
      return 2;
    std::vector<fs::path> chunks;
    for (const auto& e : fs::directory_iterator(chunk_dir)) chunks.push_back(e.path());
    std::sort(chunks.begin(), chunks.end());

    auto upload_big = [&] {
      auto report = cv::run_upload(state, {big.string()}, kRoot, sink);
      return report.ok() && (*report)["uploaded"] == 1;
    };
    int run_id = 0;
    auto nothing = [] {};
    auto [ours, one_curl] = in_turn(
        upload_big,
        [&] {
          return curl_chunked(svc.url(), chunks, work.root(), "ucurl" + std::to_string(++run_id), 4,
                              1);
        },
        nothing);
    // Four curls side by side are slower here than one with --parallel; one run of them shows it.
    Measure four_curls = measure([&] {
      return curl_chunked(svc.url(), chunks, work.root(), "ucurl" + std::to_string(++run_id), 1, 4);
    });
    const double best_curl = std::min(one_curl.seconds, four_curls.seconds);
    std::printf("chunked upload: curl --parallel %.2f s, four curls %.2f s\n", one_curl.seconds,
                four_curls.seconds);
    report_ratio("chunked upload 1 GiB, MiB/s", mib(kBigSize) / ours.seconds,
                 mib(kBigSize) / best_curl, kThroughputTarget, "MiB/s");
    report_memory("chunked upload 1 GiB", ours.peak_above_idle, kUploadMemoryTarget);
    fs::remove_all(chunk_dir);

    // Download of the file just uploaded.
    const fs::path ours_dest = work.root() / "down-core.bin";
    const fs::path curl_dest = work.root() / "down-curl.bin";
    const std::string remote = std::string(kRoot) + "/big.bin";
    const std::string address = svc.url() + "/api/download?path=" + cv::url_encode(remote);
    auto [down, curl_down] = in_turn(
        [&] {
          auto written = cv::download(
              state, {remote, "big.bin", ours_dest.string(), "file", false, {}, {}}, sink);
          if (!written) std::fprintf(stderr, "download: %s\n", written.error().c_str());
          return written.ok() && fs::file_size(ours_dest) == kBigSize;
        },
        [&] {
          return run({"curl", "-s", "--fail", "-H", std::string("Authorization: Bearer ") + kToken,
                      "-o", curl_dest.string(), address}) == 0 &&
                 fs::file_size(curl_dest) == kBigSize;
        },
        [&] {  // both write a new file, neither replaces one
          std::error_code ec;
          fs::remove(ours_dest, ec);
          fs::remove(curl_dest, ec);
        });
    if (!down.ok || !curl_down.ok) {
      std::fprintf(stderr, "the download failed (core %d, curl %d)\n", down.ok, curl_down.ok);
      return 2;
    }
    report_ratio("download 1 GiB, MiB/s", mib(kBigSize) / down.seconds,
                 mib(kBigSize) / curl_down.seconds, kThroughputTarget, "MiB/s");
    report_memory("download 1 GiB", down.peak_above_idle, kDownloadMemoryTarget);
  }
  fs::remove(big);

  // Many small files in one batch.
  {
    ServiceProcess svc;
    cv::AppState state;
    if (!svc.start() || !sign_in(state, svc.url())) return 2;
    const fs::path small = work.root() / "small";
    fs::create_directories(small);
    std::vector<std::string> paths;
    std::string config;
    const std::string bytes(kSmallSize, 'x');
    for (int i = 0; i < kSmallFiles; ++i) {
      const fs::path p = small / ("f" + std::to_string(i) + ".txt");
      if (!write_text(p, bytes)) return 2;
      paths.push_back(p.string());
      if (!config.empty()) config += "next\n";
      config += curl_post(svc.url() + "/api/upload",
                          {"path=" + std::string(kRoot), "on_conflict=overwrite", "dedup=0",
                           "files=@" + p.string() + ";type=application/octet-stream"});
    }
    const fs::path conf = work.root() / "small.conf";
    if (!write_text(conf, config)) return 2;
    auto [ours, theirs] = in_turn(
        [&] {
          auto report = cv::run_upload(state, paths, kRoot, sink);
          return report.ok() && (*report)["uploaded"] == kSmallFiles;
        },
        [&] {
          return run({"curl", "-s", "-K", conf.string()}) == 0;
        },
        [] {});
    if (!ours.ok || !theirs.ok) {
      std::fprintf(stderr, "the small-file upload failed (core %d, curl %d)\n", ours.ok, theirs.ok);
      return 2;
    }
    report_ratio("1,000 files of 4 KiB, files/s", kSmallFiles / ours.seconds,
                 kSmallFiles / theirs.seconds, kThroughputTarget, "files/s");
  }
  std::printf("events sent: %llu\n", static_cast<unsigned long long>(events.load()));
  return failures ? 1 : 0;
}
