// Listing benchmark: `list` of folders of 10,000 and 100,000 entries through the development
// host (POST /invoke after `connect`), side by side with the curl program fetching the same
// listing from the same test service with the same credential header. Reports the median time
// per call, the ratio to curl, and the core's peak memory (VmHWM of the development host before
// and after), and whether the targets hold:
//   - at 100,000 entries the core takes at most 3x curl's time;
//   - the core's peak grows linearly with the listing, per entry by no more than the parsed
//     answer, its text and that text's buffer growth (measured or computed in this process),
//     with 10% for the allocator.
// Each size gets a development host of its own, so that its peak belongs to that size alone.
// Exits 1 when a target is missed, 2 when the run cannot be set up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "service/test_service.hpp"
#include "support/devhost.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using cv::json;

constexpr size_t kSizes[] = {10'000, 100'000};
constexpr int kRepetitions = 7;
constexpr double kTimeTarget = 3.0;    // the core at most this many times curl's time at 100,000
constexpr double kMemorySlack = 1.10;  // allocator overhead allowed over the memory budget
constexpr const char* kRoot = "/users/7001";  // the bench account's root folder

// --- the listings ---------------------------------------------------------------------------

// File contents of many sizes (100 B to 2 MB, spaced evenly on a log scale), shared by every file
// of that size so that 110,000 files cost a few tens of megabytes.
std::vector<cv::testsvc::Bytes> content_pool() {
  std::vector<cv::testsvc::Bytes> pool;
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    const double size = 100.0 * std::pow(20'000.0, static_cast<double>(i) / (kCount - 1));
    pool.emplace_back(std::string(static_cast<size_t>(size) + i, 'x'));
  }
  return pool;
}

std::string stamp_of(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A file name as people and cameras make them; `i` keeps it unique within the folder.
std::string file_name(size_t i, std::mt19937_64& rng) {
  char buf[160];
  const unsigned a = static_cast<unsigned>(rng() % 10'000),
                 y = 2018 + static_cast<unsigned>(rng() % 7);
  const unsigned m = 1 + static_cast<unsigned>(rng() % 12),
                 d = 1 + static_cast<unsigned>(rng() % 28);
  switch (i % 10) {
    case 0:
      std::snprintf(buf, sizeof buf, "IMG_%u%02u%02u_%06zu.jpg", y, m, d, i);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "DSC%06zu.JPG", i);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "Report Q%u %u (final) %zu.docx", m % 4 + 1, y, i);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "議事録_%u-%02u-%02u_%zu.pdf", y, m, d, i);
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "見積書 No.%06zu.xlsx", i);
      break;
    case 5:
      std::snprintf(buf, sizeof buf, "backup-%u%02u%02u-%zu.tar.gz", y, m, d, i);
      break;
    case 6:
      std::snprintf(buf, sizeof buf, "notes %zu & ideas #%u.txt", i, a);
      break;
    case 7:
      std::snprintf(buf, sizeof buf, "scan_%08zu.pdf", i);
      break;
    case 8:
      std::snprintf(buf, sizeof buf, "動画 %u年%u月 %zu.mp4", y, m, i);
      break;
    default:
      std::snprintf(buf, sizeof buf, "data-export_v%u.%zu.csv", a % 9 + 1, i);
      break;
  }
  return buf;
}

// Fills `folder` (below the account root) with `entries` entries: a few folders holding a few
// files each, the rest files with realistic names, sizes and dates. Answers the full path.
std::string fill_folder(cv::testsvc::Store& store, const std::string& account_id,
                        const std::string& folder, size_t entries,
                        const std::vector<cv::testsvc::Bytes>& pool, std::mt19937_64& rng) {
  // A few folders among the entries, each holding a few files.
  static const char* kFolders[] = {"2023", "アーカイブ",   "Shared with me",
                                   "raw",  "old versions", "#tmp & misc"};
  const std::time_t from = 1'514'764'800;  // 2018-01-01
  const std::time_t span = 7 * 365 * 86'400;
  auto stamp = [&] { return stamp_of(from + static_cast<std::time_t>(rng() % span)); };
  auto content = [&] {  // small files are the common case
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return pool[static_cast<size_t>(u * u * static_cast<double>(pool.size() - 1))];
  };
  return store.with_account(account_id, [&](cv::testsvc::Account& a) {
    const std::string full = a.root + "/" + folder;
    a.make_folders(full, stamp());
    for (size_t f = 0; f < std::size(kFolders); ++f) {
      const std::string sub = full + "/" + kFolders[f];
      a.make_folders(sub, stamp());
      for (size_t k = 0; k <= f; ++k)
        a.nodes[sub + "/" + file_name(k, rng)] = cv::testsvc::Node{false, content(), stamp()};
    }
    for (size_t i = std::size(kFolders); i < entries; ++i)
      a.nodes[full + "/" + file_name(i, rng)] = cv::testsvc::Node{false, content(), stamp()};
    return full;
  });
}

// --- the world of one run -------------------------------------------------------------------

struct Memory {
  long hwm_kib = 0;  // VmHWM, the peak resident size
};

std::optional<Memory> memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return Memory{std::atol(line.c_str() + 6)};
  return std::nullopt;
}

// One signed-in development host for one listing size, started fresh so that its peak memory
// belongs to that size alone.
struct HostRun {
  std::unique_ptr<cv::test::DevHost> host;
  std::unique_ptr<httplib::Client> client;  // kept alive across calls, as the page's fetch is
  Memory before;                            // signed in, nothing listed yet
  Memory after_first;                       // after the first listing
  Memory after;                             // after every listing of the run
  size_t answer_bytes = 0;
  int64_t parsed_bytes = 0;  // heap held by the parsed answer, measured in this process
  std::string error;
};

struct Listing {
  size_t entries = 0;
  std::string path;                   // the full remote path, as the page sends it
  std::string url;                    // the service's listing URL, for curl
  size_t reply_bytes = 0;             // the service's reply body
  std::vector<double> first_byte_ms;  // curl's time to the first byte, per fetch
  std::string curl_error;
  HostRun run;
};

struct World {
  cv::test::TempFolder home{"cv-list-bench"};
  cv::testsvc::TestService service;
  std::string account_id;
  std::string token;
  fs::path header_file;  // curl reads the credential header from here, not from its command line
  std::vector<Listing> listings;
  std::string skipped;  // why the development host cannot be measured
};

World* g_world = nullptr;

int64_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// The reply as the service sends it, checked.
cv::Status measure_reply(World& w, Listing& l) {
  httplib::Client client(w.service.base_url());
  client.set_read_timeout(120, 0);
  auto res = client.Get(l.url.substr(w.service.base_url().size()),
                        {{"Authorization", "Bearer " + w.token}});
  if (!res || res->status != 200)
    return cv::fail("the test service did not answer the listing of " + l.path);
  l.reply_bytes = res->body.size();
  json parsed = cv::parse_json(res->body);
  const size_t count = parsed["folders"].size() + parsed["files"].size();
  if (count != l.entries)
    return cv::fail("the test service listed " + std::to_string(count) + " entries of " +
                    std::to_string(l.entries));
  return cv::ok_status();
}

cv::Status build_world(World& w) {
  if (!w.home.ok()) return cv::fail("cannot make a temporary home");
  if (auto started = w.service.start(); !started)
    return cv::fail("the test service: " + started.error());
  w.account_id =
      w.service.store().add_account({.email = "bench@example.com", .name = "Bench", .root = kRoot});
  w.token = w.service.store().add_token(w.account_id);
  w.header_file = w.home.root() / "curl-headers";
  {
    const int fd = ::open(w.header_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return cv::fail("cannot write the curl header file");
    const std::string line = "Authorization: Bearer " + w.token + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) return cv::fail("cannot write the curl header file");
  }
  const auto pool = content_pool();
  std::mt19937_64 rng(20240501);
  for (size_t n : kSizes) {
    Listing l;
    l.entries = n;
    l.path =
        fill_folder(w.service.store(), w.account_id, "listing-" + std::to_string(n), n, pool, rng);
    l.url = w.service.base_url() + "/api/list?path=" + cv::net::url_encode(l.path);
    w.listings.push_back(std::move(l));
  }
  for (Listing& l : w.listings)
    if (auto measured = measure_reply(w, l); !measured) return measured;
  return cv::ok_status();
}

// Starts a development host and signs it in with the app-link token through `connect`.
cv::Status start_host(World& w, Listing& l) {
  HostRun& r = l.run;
  r.host = std::make_unique<cv::test::DevHost>(cv::test::home_environment(w.home.root()));
  json connected =
      r.host->invoke("connect", {{"serverUrl", w.service.base_url()}, {"token", w.token}});
  if (!connected.contains("ok")) {
    w.skipped = "the development host's connect command did not sign in (" + connected.dump() +
                "); the listing through the core is not measured";
    return cv::fail(w.skipped);
  }
  r.client = std::make_unique<httplib::Client>(r.host->origin());
  r.client->set_read_timeout(300, 0);
  r.client->set_keep_alive(true);
  auto m = memory_of(r.host->pid());
  if (!m) return cv::fail("cannot read /proc/" + std::to_string(r.host->pid()) + "/status");
  r.before = *m;
  return cv::ok_status();
}

// POST /invoke {"cmd":"list","args":{"path":...}}, as the page's bridge sends it.
httplib::Result post_list(const Listing& l) {
  const std::string body = cv::compact(json{{"cmd", "list"}, {"args", {{"path", l.path}}}});
  return l.run.client->Post("/invoke", {{"Authorization", "Bearer " + l.run.host->token()}}, body,
                            "application/json");
}

// One `list` call through the host; the answer's size, or the error.
cv::Result<size_t> list_through_host(const Listing& l) {
  auto res = post_list(l);
  if (!res) return cv::fail("the development host did not answer");
  if (res->status != 200 || res->body.rfind("{\"ok\":{", 0) != 0)
    return cv::fail("the development host answered " + std::to_string(res->status) + ": " +
                    res->body.substr(0, 200));
  return res->body.size();
}

// The first listing, checked in full (every entry is there and has its "rel"); the peak it
// left, and the heap its answer takes once parsed.
cv::Status first_listing(Listing& l) {
  auto res = post_list(l);
  if (!res) return cv::fail("the development host did not answer");
  if (auto m = memory_of(l.run.host->pid())) l.run.after_first = *m;
  l.run.answer_bytes = res->body.size();
  const int64_t heap_before = heap_in_use();
  json answer = cv::parse_json(res->body);
  l.run.parsed_bytes = heap_in_use() - heap_before;
  const json& ok = answer["ok"];
  if (!ok.is_object() || ok.value("rel", "") != l.path.substr(std::string_view(kRoot).size()))
    return cv::fail("the answer lacks the listing's rel");
  size_t count = 0;
  for (const char* key : {"folders", "files"})
    for (const json& e : ok[key]) {
      if (!e.contains("rel")) return cv::fail("an entry lacks its rel: " + e.dump());
      ++count;
    }
  if (count != l.entries) return cv::fail("the answer holds " + std::to_string(count) + " entries");
  return cv::ok_status();
}

struct CurlFetch {
  size_t bytes = 0;
  double first_byte_ms =
      0;  // until the service's first byte: mostly the service making the listing
};

// One fetch of the listing by the curl program, or the error.
cv::Result<CurlFetch> fetch_with_curl(const World& w, const Listing& l) {
  int out[2];
  if (pipe(out) != 0) return cv::fail("pipe");
  const std::string header_arg = "@" + w.header_file.string();
  std::vector<std::string> args = {
      "curl",      "--silent",  "--show-error",
      "--fail",    "--noproxy", "*",
      "-H",        header_arg,  "-o",
      "/dev/null", "-w",        "%{http_code} %{size_download} %{time_starttransfer}",
      l.url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return cv::fail("cannot run curl");
  }
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  unsigned code = 0;
  CurlFetch fetch;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%u %zu %lf", &code, &fetch.bytes, &fetch.first_byte_ms) != 3 ||
      code != 200)
    return cv::fail("curl failed: " + text);
  fetch.first_byte_ms *= 1000;
  return fetch;
}

Listing* listing_of(size_t entries) {
  for (Listing& l : g_world->listings)
    if (l.entries == entries) return &l;
  return nullptr;
}

void bench_host(benchmark::State& state) {
  Listing& l = *listing_of(static_cast<size_t>(state.range(0)));
  if (!g_world->skipped.empty()) return state.SkipWithError(g_world->skipped.c_str());
  if (!l.run.host) {
    // Signed in, the baseline taken, then one call to warm up and check the answer.
    if (auto started = start_host(*g_world, l); !started)
      return state.SkipWithError(started.error().c_str());
    if (auto checked = first_listing(l); !checked) {
      l.run.error = checked.error();
      return state.SkipWithError(l.run.error.c_str());
    }
  }
  for (auto _ : state) {
    auto bytes = list_through_host(l);
    if (!bytes) {
      l.run.error = bytes.error();
      state.SkipWithError(l.run.error.c_str());
      break;
    }
    l.run.answer_bytes = *bytes;
  }
  if (auto m = memory_of(l.run.host->pid())) l.run.after = *m;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.run.answer_bytes));
  state.counters["entries"] = static_cast<double>(l.entries);
}

void bench_curl(benchmark::State& state) {
  Listing& l = *listing_of(static_cast<size_t>(state.range(0)));
  size_t received = 0;
  for (auto _ : state) {
    auto bytes = fetch_with_curl(*g_world, l);
    if (!bytes) {
      l.curl_error = bytes.error();
      state.SkipWithError(l.curl_error.c_str());
      break;
    }
    received = bytes->bytes;
    l.first_byte_ms.push_back(bytes->first_byte_ms);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * received));
  state.counters["entries"] = static_cast<double>(l.entries);
}

// The console output, and the median real time (ms) of every benchmark by name.
class MedianReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
        medians[r.run_name.function_name + "/" + r.run_name.args] =
            r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
            benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

double median_of(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The old buffer alive while a std::string of `n` bytes, grown by appending, last doubled:
// libstdc++ starts at 15 bytes and doubles, so it is the largest 15 * 2^k below n.
double growth_copy(size_t n) {
  size_t c = 15;
  while (c * 2 < n) c *= 2;
  return n > 15 ? double(c) : 0;
}

// What one listing may add to the peak: its parsed value, its text and that text's growth.
double memory_budget(const Listing& l) {
  const size_t text = l.run.answer_bytes > 7 ? l.run.answer_bytes - 7 : 0;  // less {"ok": and }
  return double(l.run.parsed_bytes) + double(l.run.answer_bytes) + growth_copy(text);
}

double growth_bytes(const Listing& l, const Memory& m) {
  return m.hwm_kib > 0 ? double(m.hwm_kib - l.run.before.hwm_kib) * 1024.0 : NAN;
}

constexpr double kMiB = 1024.0 * 1024.0;

// The side-by-side table and the targets; answers whether every measured target holds.
bool report(const World& w, const MedianReporter& medians) {
  auto median = [&](const Listing& l, const char* kind) {
    auto it = medians.medians.find(std::string("list/") + kind + "/" + std::to_string(l.entries));
    return it == medians.medians.end() ? NAN : it->second;
  };
  std::printf("\nlist through the development host against curl, median of %d calls each\n",
              kRepetitions);
  std::printf("%8s %9s %8s %8s %10s %6s | %10s %10s %10s %10s\n", "entries", "reply MiB", "core ms",
              "curl ms", "service ms", "ratio", "HWM before", "growth 1st", "growth all", "budget");
  for (const Listing& l : w.listings)
    std::printf("%8zu %9.1f %8.1f %8.1f %10.1f %6.2f | %6.1f MiB %6.1f MiB %6.1f MiB %6.1f MiB\n",
                l.entries, double(l.reply_bytes) / kMiB, median(l, "core"), median(l, "curl"),
                median_of(l.first_byte_ms), median(l, "core") / median(l, "curl"),
                l.run.before.hwm_kib / 1024.0, growth_bytes(l, l.run.after_first) / kMiB,
                growth_bytes(l, l.run.after) / kMiB, memory_budget(l) / kMiB);
  std::printf(
      "service ms: curl's time to the first byte, the service making the listing\n"
      "growth 1st, growth all: the development host's VmHWM after its first listing, and after all "
      "%d, "
      "less before\nbudget: the parsed answer (heap measured in this process), its text, and the "
      "text's "
      "old buffer at its last doubling\n",
      kRepetitions + 1);

  bool all_met = true;
  const Listing& small = w.listings.front();
  const Listing& large = w.listings.back();
  const double ratio = median(large, "core") / median(large, "curl");
  if (!std::isnan(ratio)) {
    std::printf("time at %zu entries: %.2fx curl (target at most %.0fx): %s\n", large.entries,
                ratio, kTimeTarget, verdict(ratio <= kTimeTarget));
    all_met = all_met && ratio <= kTimeTarget;
  }
  // Per entry between the two sizes: what each further entry adds to the peak, with what the
  // first listing of a host costs anyway (threads, buffers) left out as the fixed part.
  const double entries = double(large.entries - small.entries);
  auto slope = [&](Memory HostRun::*m) {
    return (growth_bytes(large, large.run.*m) - growth_bytes(small, small.run.*m)) / entries;
  };
  const double first = slope(&HostRun::after_first);
  const double all = slope(&HostRun::after);
  const double budget = (memory_budget(large) - memory_budget(small)) / entries;
  if (!std::isnan(first)) {
    const double fixed = growth_bytes(small, small.run.after_first) - first * double(small.entries);
    const bool met = first <= budget * kMemorySlack;
    std::printf(
        "memory per entry, first listing: %.0f B (budget %.0f B: parsed value %.0f B, text and its "
        "growth "
        "%.0f B), %.2fx the budget, fixed part %.1f MiB (target at most %.2fx): %s\n",
        first, budget, double(large.run.parsed_bytes - small.run.parsed_bytes) / entries,
        budget - double(large.run.parsed_bytes - small.run.parsed_bytes) / entries, first / budget,
        fixed / kMiB, kMemorySlack, verdict(met));
    std::printf(
        "memory per entry, after all listings: %.0f B (freed values stay with the task thread's "
        "allocator "
        "arena; a listing on another thread adds its own)\n",
        all);
    all_met = all_met && met;
  }
  if (!w.skipped.empty()) std::printf("skipped: %s\n", w.skipped.c_str());
  for (const Listing& l : w.listings) {
    if (!l.run.error.empty())
      std::printf("error at %zu entries: %s\n", l.entries, l.run.error.c_str());
    if (!l.curl_error.empty())
      std::printf("curl error at %zu entries: %s\n", l.entries, l.curl_error.c_str());
    all_met = all_met && l.run.error.empty() && l.curl_error.empty();
  }
  return all_met;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  World world;
  g_world = &world;
  if (auto built = build_world(world); !built) {
    std::fprintf(stderr, "list_bench: %s\n", built.error().c_str());
    return 2;
  }
  for (size_t n : kSizes) {
    for (auto [name, fn] :
         {std::pair{"list/core", &bench_host}, std::pair{"list/curl", &bench_curl}})
      benchmark::RegisterBenchmark(name, fn)
          ->Arg(static_cast<int64_t>(n))
          ->Iterations(1)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const bool met = report(world, reporter);
  for (Listing& l : world.listings) l.run = HostRun{};  // the hosts end before the service
  world.service.stop();
  benchmark::Shutdown();
  return met ? 0 : 1;
}
