// Thumbnail benchmark, through the development host (POST /invoke after `connect`) against the
// test service on loopback:
//   - 1,000 cached thumbnails (disk hits, no request): the host's core time (user and system CPU
//     of the whole process) per call; target below 1 ms on average;
//   - 200 uncached thumbnails asked 8 at a time, as the page's list asks them, against curl
//     fetching the same 200 thumbnails with 8 in parallel into files; target within 1.5x of
//     curl's time (the median of several rounds, each round with new stamps so nothing is
//     cached);
//   - one new thumbnail at a time in a cache that already holds 100,000 thumbnails, against the
//     same in an empty cache (two hosts on two homes, their calls taken in turns); target the
//     median within 1.2x of the empty cache's.
// Every answer is checked: a cached call must make no request, an uncached one must write the
// thumbnail's bytes. Exits 1 when a goal is missed, 2 when the run cannot be set up or measured.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "config/context.hpp"
#include "net/http_client.hpp"
#include "service/test_service.hpp"
#include "support/devhost.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using cv::json;
using Clock = std::chrono::steady_clock;

// The smoke run (BENCH_SMOKE=1): 50 cached and 20 uncached, once.
const int kCached = cv::bench::sized(1000, 50);
const int kUncached = cv::bench::sized(200, 20);
constexpr int kParallel = 8;
const int kRounds = cv::bench::sized(5, 1);
constexpr double kCachedTargetMs = 1.0;   // core time per cached thumbnail
constexpr double kUncachedTarget = 1.5;   // at most this many times curl's time
constexpr int kFullCache = 100000;        // thumbnails already in the full cache
constexpr int kNewInFullCache = 300;      // new thumbnails timed in each cache
constexpr double kFullCacheTarget = 1.2;  // at most this many times the empty cache's time
constexpr const char* kRoot = "/users/7101";

// A thumbnail-sized WebP body (a RIFF container of about 6 KB), different per file.
std::string webp_of(int i) {
  std::string payload(6000 + i % 500, '\0');
  uint32_t x = 2654435761u * static_cast<uint32_t>(i + 1);
  for (char& c : payload) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::string chunk = "VP8L" + le32(static_cast<uint32_t>(payload.size())) + payload;
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

// The user and system CPU time of a process, in milliseconds.
std::optional<double> cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return std::nullopt;  // utime and stime are fields 14 and 15
  const double ticks = static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12]));
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct World {
  cv::test::TempFolder home{"cv-thumb-bench"};
  cv::testsvc::TestService service;
  std::string token;
  std::vector<std::string> paths;   // full remote paths; the first kCached are the cached ones
  std::vector<std::string> thumbs;  // their thumbnails' bytes
  std::unique_ptr<cv::test::DevHost> host;
};

// One thumb call on a kept-alive connection: the local path answered, or the failure.
cv::Result<std::string> thumb(httplib::Client& client, const cv::test::DevHost& host,
                              const std::string& path, const std::string& stamp) {
  const std::string body =
      cv::compact(json{{"cmd", "thumb"}, {"args", {{"path", path}, {"stamp", stamp}}}});
  auto res = client.Post("/invoke",
                         {{"Authorization", "Bearer " + host.token()},
                          {"Accept-Encoding", getenv("AE") ? getenv("AE") : "gzip, deflate, br"}},
                         body, "application/json");
  if (!res) return cv::fail("the development host did not answer");
  json answer = cv::parse_json(res->body);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_string())
    return cv::fail("thumb answered " + res->body.substr(0, 200));
  return answer["ok"].get<std::string>();
}

std::unique_ptr<httplib::Client> host_client(const World& w) {
  auto client = std::make_unique<httplib::Client>(w.host->origin());
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);  // as browsers do
  client->set_read_timeout(120, 0);
  return client;
}

bool same_file(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return got == bytes;
}

// The uncached thumbnails of one round, kParallel calls at a time; the wall time in ms.
cv::Result<double> uncached_round(const World& w, int round) {
  std::atomic<int> next{kCached};
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failure_mu;
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  workers.reserve(kParallel);
  for (int t = 0; t < kParallel; ++t)
    workers.emplace_back([&] {
      auto client = host_client(w);
      for (int i = next++; i < kCached + kUncached && !failed; i = next++) {
        auto local = thumb(*client, *w.host, w.paths[i], "round-" + std::to_string(round));
        if (!local || !same_file(*local, w.thumbs[i])) {
          std::lock_guard lock(failure_mu);
          failure = local ? "thumbnail written wrongly: " + *local : local.error();
          failed = true;
        }
      }
    });
  for (auto& t : workers) t.join();
  if (failed) return cv::fail(failure);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// curl fetching the same thumbnails, kParallel at a time, each into a file; the wall time in ms.
cv::Result<double> curl_round(const World& w, int round) {
  const fs::path dir = w.home.root() / ("curl-" + std::to_string(round));
  fs::create_directories(dir);
  const fs::path config = dir / "urls.conf";
  {
    std::ofstream out(config);
    out << "header = \"Authorization: Bearer " << w.token << "\"\n";
    for (int i = kCached; i < kCached + kUncached; ++i)
      out << "url = \"" << w.service.base_url()
          << "/api/thumb?path=" << cv::net::url_encode(w.paths[i]) << "\"\noutput = \""
          << (dir / (std::to_string(i) + ".webp")).string() << "\"\n";
  }
  const auto start = Clock::now();
  auto ran = cv::bench::run_curl({"--no-progress-meter", "--parallel", "--parallel-max",
                                  std::to_string(kParallel), "-K", config.string()});
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!ran) return std::move(ran).take_error();
  for (int i = kCached; i < kCached + kUncached; ++i)
    if (!same_file((dir / (std::to_string(i) + ".webp")).string(), w.thumbs[i]))
      return cv::fail("curl wrote a thumbnail wrongly");
  return ms;
}

// Fills a thumb folder with `count` small thumbnails under cached names, before a host starts.
bool seed_thumbnails(const fs::path& folder, int count) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const std::string body(64, 'w');
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%015x.webp", i);  // never a key of the bench's paths' stamps
    std::ofstream out(folder / name, std::ios::binary);
    out << body;
    if (!out) return false;
  }
  return true;
}

// One host on a home of its own, connected to the service.
struct CacheHost {
  cv::test::TempFolder home{"cv-thumb-bench-cache"};
  std::unique_ptr<cv::test::DevHost> host;
  std::unique_ptr<httplib::Client> client;
};

cv::Status start_cache_host(const World& w, CacheHost& c, int seeded) {
  if (!c.home.ok()) return cv::fail("cannot make a temporary home");
  const fs::path folder = c.home.root() / ".cache" / cv::build_context().identifier / "thumb";
  if (seeded > 0 && !seed_thumbnails(folder, seeded))
    return cv::fail("cannot fill " + folder.string());
  c.host = std::make_unique<cv::test::DevHost>(cv::test::home_environment(c.home.root()));
  json connected =
      c.host->invoke("connect", {{"serverUrl", w.service.base_url()}, {"token", w.token}});
  if (!connected.contains("ok")) return cv::fail("connect: " + connected.dump());
  c.client = std::make_unique<httplib::Client>(c.host->origin());
  c.client->set_keep_alive(true);
  c.client->set_tcp_nodelay(true);
  c.client->set_read_timeout(120, 0);
  return cv::ok_status();
}

// One new thumbnail through the host: its time in ms.
cv::Result<double> timed_new_thumb(const World& w, CacheHost& c, int i) {
  const auto start = Clock::now();
  auto local =
      thumb(*c.client, *c.host, w.paths[kCached + i % kUncached], "new-" + std::to_string(i));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!local) return std::move(local).take_error();
  if (!same_file(*local, w.thumbs[kCached + i % kUncached]))
    return cv::fail("thumbnail written wrongly: " + *local);
  return ms;
}

// The median time of a new thumbnail in an empty cache and in a full one, calls in turns.
cv::Result<std::pair<double, double>> new_thumb_medians(const World& w) {
  CacheHost empty, full;
  if (auto st = start_cache_host(w, empty, 0); !st) return std::move(st).take_error();
  if (auto st = start_cache_host(w, full, kFullCache); !st) return std::move(st).take_error();
  // The first write into a folder reads it once (leftovers, its count): not what is timed.
  for (int i = 0; i < 5; ++i)
    for (CacheHost* c : {&empty, &full})
      if (auto ms = timed_new_thumb(w, *c, kNewInFullCache + i); !ms)
        return std::move(ms).take_error();
  std::vector<double> none, many;
  for (int i = 0; i < kNewInFullCache; ++i) {
    auto a = timed_new_thumb(w, empty, i);
    if (!a) return std::move(a).take_error();
    auto b = timed_new_thumb(w, full, i);
    if (!b) return std::move(b).take_error();
    none.push_back(*a);
    many.push_back(*b);
  }
  return std::pair{cv::bench::median(none), cv::bench::median(many)};
}

int run() {
  cv::bench::Verdicts verdicts;
  auto broken = [&](const std::string& what) {
    verdicts.could_not_run(what);
    return verdicts.exit_code();
  };
  World w;
  if (!w.home.ok()) return broken("cannot make a temporary home");
  if (auto started = w.service.start(); !started)
    return broken("the test service: " + started.error());
  const std::string account =
      w.service.store().add_account({.email = "thumbs@example.com", .root = kRoot});
  w.token = w.service.store().add_token(account);
  for (int i = 0; i < kCached + kUncached; ++i) {
    const std::string rel = "写真/IMG_" + std::to_string(100000 + i) + " (1).jpg";
    w.service.store().put_file(account, rel, "jpeg");
    w.thumbs.push_back(webp_of(i));
    w.service.store().put_thumbnail(account, rel, w.thumbs.back());
    w.paths.push_back(std::string(kRoot) + "/" + rel);
  }

  w.host = std::make_unique<cv::test::DevHost>(cv::test::home_environment(w.home.root()));
  json connected =
      w.host->invoke("connect", {{"serverUrl", w.service.base_url()}, {"token", w.token}});
  if (!connected.contains("ok")) return broken("connect: " + connected.dump());

  // The cached ones: fetched once, then every call is a disk hit.
  auto client = host_client(w);
  for (int i = 0; i < kCached; ++i) {
    auto local = thumb(*client, *w.host, w.paths[i], "cached");
    if (!local || !same_file(*local, w.thumbs[i]))
      return broken("the first fetch: " + (local ? "wrong bytes in " + *local : local.error()));
  }
  std::vector<double> per_call_ms;
  for (int r = 0; r < kRounds; ++r) {
    const size_t requests = w.service.log().requests_to("/api/thumb").size();
    const auto before = cpu_ms(w.host->pid());
    for (int i = 0; i < kCached; ++i)
      if (auto local = thumb(*client, *w.host, w.paths[i], "cached"); !local)
        return broken("a cached thumb: " + local.error());
    const auto after = cpu_ms(w.host->pid());
    if (!before || !after) return broken("the host's CPU time cannot be read");
    if (w.service.log().requests_to("/api/thumb").size() != requests)
      return broken("a cached thumbnail made a request");
    per_call_ms.push_back((*after - *before) / kCached);
  }

  std::vector<double> ours, theirs;
  for (int r = 0; r < kRounds; ++r) {
    auto c = curl_round(w, r);
    if (!c) return broken(c.error());
    auto o = uncached_round(w, r);
    if (!o) return broken("uncached: " + o.error());
    theirs.push_back(*c);
    ours.push_back(*o);
  }

  auto in_full_cache = new_thumb_medians(w);
  if (!in_full_cache) return broken("a new thumbnail in a full cache: " + in_full_cache.error());

  const double cached = cv::bench::median(per_call_ms);
  const double core = cv::bench::median(ours), reference = cv::bench::median(theirs);
  verdicts.judge("cached thumb: core time per call < 1 ms",
                 cv::bench::format("%.3f ms over %.0f disk hits", cached, kCached),
                 cached < kCachedTargetMs);
  verdicts.judge(
      "uncached thumbs, 8 at once: <= 1.5x curl",
      cv::bench::format("%.1f ms, curl %.1f ms: %.2fx", core, reference, core / reference),
      core / reference <= kUncachedTarget);
  const auto [none, many] = *in_full_cache;
  verdicts.judge("a new thumb with 100,000 cached: <= 1.2x an empty cache",
                 cv::bench::format("%.3f ms, empty cache %.3f ms: %.2fx", many, none, many / none),
                 many / none <= kFullCacheTarget);
  return verdicts.exit_code();
}

}  // namespace

int main() { return run(); }
