// Listing benchmark: `list` of folders of 10,000 and 100,000 entries through the development
// host, asked as a browser asks (POST /invoke after `connect`, Accept-Encoding "gzip, deflate,
// br"), side by side with the curl program fetching the same listing from the same test service
// with the same credential and the same Accept-Encoding. Both sides are the curl program, its
// calls taken in turn, each timed by curl's own total time; the figure is the median over the
// pairs of the host's time against the reference call next to it.
// Goals:
//   - at 100,000 and at 10,000 entries the host takes at most 1.1x curl's time;
//   - after four concurrent 100,000-entry listings and 15 s idle, the host's resident memory is
//     within 1.5x of what one listing (and 15 s idle) left.
// Every answer of the first call is checked: each entry there with its "rel".
// Exits 1 when a goal is missed, 2 when the run cannot be set up or a call fails.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "listing_folders.hpp"
#include "net/http_client.hpp"
#include "support/devhost.hpp"
#include "support/service_rig.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using cv::json;
using cv::bench::kMiB;

// In the smoke run: 100 and 1,000 entries, once each, no idle time.
const std::vector<size_t> kSizes =
    cv::bench::sized<std::vector<size_t>>({10'000, 100'000}, {100, 1'000});
const int kRepetitions = cv::bench::sized(11, 1);
constexpr double kTimeGoal = 1.1;    // the host at most this many times curl's time
constexpr double kMemoryGoal = 1.5;  // resident after four listings against after one
const int kIdleSeconds = cv::bench::sized(15, 0);
constexpr const char* kRoot = "/users/7001";  // the bench account's root folder
constexpr const char* kAcceptEncoding = "Accept-Encoding: gzip, deflate, br";

// --- the world of one run -------------------------------------------------------------------

struct Listing {
  size_t entries = 0;
  std::string path;        // the full remote path, as the page sends it
  std::string url;         // the service's listing URL, for curl
  fs::path body;           // the /invoke body that lists it
  double reply_bytes = 0;  // the service's reply on the wire
  std::vector<double> host_s, curl_s;
};

struct World {
  cv::test::TempFolder home{"cv-list-bench"};
  cv::test::ServiceRig rig;
  fs::path service_auth;  // curl reads the credential headers from files, not its command line
  std::vector<Listing> listings;
};

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

cv::Status build_world(World& w) {
  if (!w.home.ok()) return cv::fail("cannot make a temporary home");
  if (auto started = w.rig.start({.email = "bench@example.com", .root = kRoot, .name = "Bench"});
      !started)
    return cv::fail("the test service: " + started.error());
  w.service_auth = w.home.root() / "service-auth";
  if (!write_file(w.service_auth, "Authorization: Bearer " + w.rig.token + "\n"))
    return cv::fail("cannot write the curl header file");
  const auto pool = cv::bench::content_pool();
  std::mt19937_64 rng(20240501);
  for (size_t n : kSizes) {
    Listing l;
    l.entries = n;
    l.path = cv::bench::fill_folder(w.rig.svc.store(), w.rig.account,
                                    "listing-" + std::to_string(n), n, pool, rng);
    l.url = w.rig.svc.base_url() + "/api/list?path=" + cv::net::url_encode(l.path);
    l.body = w.home.root() / ("list-" + std::to_string(n) + ".json");
    if (!write_file(l.body, cv::compact(json{{"cmd", "list"}, {"args", {{"path", l.path}}}})))
      return cv::fail("cannot write the request body");
    w.listings.push_back(std::move(l));
  }
  return cv::ok_status();
}

// The listing from the service, as the reference fetches it.
cv::Result<cv::bench::CurlFigures> curl_service(const World& w, const Listing& l) {
  return cv::bench::run_curl({"--compressed", "-H", kAcceptEncoding, "-H",
                              "@" + w.service_auth.string(), "-o", "/dev/null", l.url});
}

// A signed-in development host, called as the page's bridge calls it.
class Host {
 public:
  explicit Host(const World& w) : w_(w) {
    host_ = std::make_unique<cv::test::DevHost>(cv::test::home_environment(w.home.root()));
    auth_ = w.home.root() / ("host-auth-" + std::to_string(host_->pid()));
  }
  cv::Status connect() {
    if (!write_file(auth_, "Authorization: Bearer " + host_->token() + "\n"))
      return cv::fail("cannot write the curl header file");
    json connected =
        host_->invoke("connect", {{"serverUrl", w_.rig.svc.base_url()}, {"token", w_.rig.token}});
    if (!connected.contains("ok"))
      return cv::fail("the development host's connect did not sign in: " + connected.dump());
    return cv::ok_status();
  }
  // POST /invoke with the listing's body, as a browser's fetch sends it.
  cv::Result<cv::bench::CurlFigures> list(const Listing& l, const std::string& out = "/dev/null") {
    return cv::bench::run_curl({"--compressed", "-H", kAcceptEncoding, "-H", "@" + auth_.string(),
                                "-H", "Content-Type: application/json", "--data-binary",
                                "@" + l.body.string(), "-o", out, host_->origin() + "/invoke"});
  }
  std::string pid() const { return std::to_string(host_->pid()); }

 private:
  const World& w_;
  std::unique_ptr<cv::test::DevHost> host_;
  fs::path auth_;
};

// The first answer in full: the listing's "rel", and every entry with its own.
cv::Status check_answer(const fs::path& file, const Listing& l) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json answer = cv::parse_json(text);
  const json& ok = answer.is_object() && answer.contains("ok") ? answer["ok"] : json();
  if (!ok.is_object() || ok.value("rel", "") != l.path.substr(std::string_view(kRoot).size()))
    return cv::fail("the answer lacks the listing's rel: " + text.substr(0, 200));
  size_t count = 0;
  for (const char* key : {"folders", "files"})
    for (const json& e : ok[key]) {
      if (!e.contains("rel") ||
          e["rel"] != e["path"].get<std::string>().substr(std::string_view(kRoot).size()))
        return cv::fail("an entry lacks its rel: " + e.dump());
      ++count;
    }
  if (count != l.entries) return cv::fail("the answer holds " + std::to_string(count) + " entries");
  return cv::ok_status();
}

// Times the host against curl at one size, calls taken in turn.
cv::Status time_listing(World& w, Listing& l) {
  Host host(w);
  if (auto c = host.connect(); !c) return c;
  const fs::path first = w.home.root() / "first-answer.json";
  auto checked = host.list(l, first.string());
  if (!checked) return cv::fail(checked.error());
  if (auto ok = check_answer(first, l); !ok) return ok;
  fs::remove(first);
  if (auto warm = curl_service(w, l); !warm) return cv::fail(warm.error());
  // The service finishes with a reply (its parts freed) after the client has it; a pause
  // before each call lets that end, so that it falls on neither side.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  for (int i = 0; i < kRepetitions; ++i) {
    settle();
    auto ours = host.list(l);
    if (!ours) return cv::fail(ours.error());
    settle();
    auto theirs = curl_service(w, l);
    if (!theirs) return cv::fail(theirs.error());
    l.host_s.push_back(ours->seconds);
    l.curl_s.push_back(theirs->seconds);
    l.reply_bytes = theirs->bytes;
  }
  return cv::ok_status();
}

// One listing and the idle time after it, then four at once and the idle time after them: the
// host's resident size after each.
cv::Status memory_after_listings(World& w, const Listing& l, double& after_one,
                                 double& after_four) {
  Host host(w);
  if (auto c = host.connect(); !c) return c;
  if (auto one = host.list(l); !one) return cv::fail(one.error());
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  after_one = cv::bench::status_bytes(host.pid(), "VmRSS:");
  std::vector<std::thread> callers;
  callers.reserve(4);
  std::vector<std::string> errors(4);
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] {
      auto r = host.list(l);
      if (!r) errors[i] = r.error();
    });
  for (auto& t : callers) t.join();
  for (const auto& e : errors)
    if (!e.empty()) return cv::fail(e);
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  after_four = cv::bench::status_bytes(host.pid(), "VmRSS:");
  if (after_one <= 0 || after_four <= 0) return cv::fail("cannot read the host's resident size");
  return cv::ok_status();
}

}  // namespace

int main() {
  cv::bench::Verdicts verdicts;
  World w;
  if (auto built = build_world(w); !built) {
    verdicts.could_not_run("list_bench: " + built.error());
    return verdicts.exit_code();
  }
  for (Listing& l : w.listings) {
    if (auto timed = time_listing(w, l); !timed) {
      verdicts.could_not_run("list at " + std::to_string(l.entries) + " entries: " + timed.error());
      continue;
    }
    const double ours = cv::bench::median(l.host_s), theirs = cv::bench::median(l.curl_s);
    // The service's own time drifts from run to run by more than the host adds, so each call is
    // judged against the reference call made next to it.
    std::vector<double> ratios;
    for (size_t i = 0; i < l.host_s.size(); ++i) ratios.push_back(l.host_s[i] / l.curl_s[i]);
    const double ratio = cv::bench::median(ratios);
    std::printf(
        "list of %zu entries: host %.1f ms, curl %.1f ms (median of %d; %.2f MiB on the "
        "wire from the service)\n",
        l.entries, ours * 1000, theirs * 1000, kRepetitions, l.reply_bytes / kMiB);
    verdicts.judge("list of " + std::to_string(l.entries) + " entries: host / curl",
                   cv::bench::format("%.2fx (goal <= %.1fx)", ratio, kTimeGoal),
                   ratio <= kTimeGoal);
  }
  double one = 0, four = 0;
  if (auto m = memory_after_listings(w, w.listings.back(), one, four); !m) {
    verdicts.could_not_run("memory after listings: " + m.error());
  } else {
    std::printf(
        "host resident after one listing and %d s: %.1f MiB; after four more at once and "
        "%d s: %.1f MiB\n",
        kIdleSeconds, one / kMiB, kIdleSeconds, four / kMiB);
    verdicts.judge("resident after four listings / after one",
                   cv::bench::format("%.2fx (goal <= %.1fx)", four / one, kMemoryGoal),
                   four <= one * kMemoryGoal);
  }
  return verdicts.exit_code();
}
