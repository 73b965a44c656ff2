// Listing benchmark in the real window: the program's GTK shell in this process under a private
// Xvfb display, its page calling `list` of folders of 10,000 and 100,000 entries through the
// bridge, each call timed in the page from the call to the parsed answer; side by side with the
// curl program fetching the same listing from the same test service with the same credential.
// Calls are taken in turn and each is judged against the curl call next to it; the figure is the
// median of those ratios.
// Goal: at each size the window takes at most 1.2x curl's time.
// The first answer at each size is checked in the page: every entry there with its "rel".
// `--smoke` (or BENCH_SMOKE=1): one call at 1,000 entries, to show that the benchmark runs.
// Exits 1 when a goal is missed, 2 when the run cannot be set up or a call fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "bench_common.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "listing_folders.hpp"
#include "net/http_client.hpp"
#include "support/service_rig.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using cv::json;

constexpr double kTimeGoal = 1.2;  // the window at most this many times curl's time
constexpr const char* kRoot = "/users/7001";
constexpr const char* kAcceptEncoding = "Accept-Encoding: gzip, deflate, br";

struct Size {
  size_t entries;
  int repetitions;
};

struct Listing {
  Size size;
  std::string path;  // the full remote path, as the page sends it
  std::string url;   // the service's listing URL, for curl
  std::vector<double> window_s, curl_s;
};

// One call in the page, timed there; the first also checks every entry's "rel".
constexpr const char* kTimedList = R"JS(
  const path = %s, check = %s, root = %s;
  const t0 = performance.now();
  const v = await window.__CINDERVALE__.invoke('list', { path });
  const ms = performance.now() - t0;
  const entries = [...(v.folders || []), ...(v.files || [])];
  const wrong = check ? entries.filter((e) => e.rel !== e.path.slice(root.length)).length : 0;
  return { ms, count: entries.length, rel: v.rel, wrong };
)JS";

std::string timed_list_script(const Listing& l, bool check) {
  std::string script(kTimedList);
  const std::string values[] = {cv::compact(json(l.path)), check ? "true" : "false",
                                cv::compact(json(kRoot))};
  for (const std::string& v : values) script.replace(script.find("%s"), 2, v);
  return script;
}

// One listing in the page: seconds, or the failure.
cv::Result<double> page_list(cv::gtk::GtkShell& shell, const Listing& l, bool check) {
  auto text = cv::test::page_eval(shell, timed_list_script(l, check), 120);
  if (!text) return cv::fail("the page: " + text.error());
  const json r = cv::parse_json(*text);
  if (!r.is_object() || !r.contains("ms")) return cv::fail("the page answered " + *text);
  if (r.value("count", size_t{0}) != l.size.entries)
    return cv::fail("the answer holds " + r["count"].dump() + " entries");
  if (r.value("rel", "") != l.path.substr(std::strlen(kRoot)))
    return cv::fail("the answer's rel is " + r["rel"].dump());
  if (r.value("wrong", 0) != 0) return cv::fail(r["wrong"].dump() + " entries lack their rel");
  return r["ms"].get<double>() / 1000;
}

cv::Status time_listing(cv::gtk::GtkShell& shell, const fs::path& auth, Listing& l) {
  auto curl = [&] {
    return cv::bench::run_curl({"--compressed", "-H", kAcceptEncoding, "-H", "@" + auth.string(),
                                "-o", "/dev/null", l.url});
  };
  // A first call of each, checked, warms both sides.
  if (auto first = page_list(shell, l, true); !first) return cv::fail(first.error());
  if (auto warm = curl(); !warm) return cv::fail(warm.error());
  // The service and the page finish with an answer (its parts freed, the old answer collected)
  // after the caller has it; a pause with the loop turning lets that end before the next call.
  for (int i = 0; i < l.size.repetitions; ++i) {
    cv::test::spin_for(300);
    auto ours = page_list(shell, l, false);
    if (!ours) return cv::fail(ours.error());
    cv::test::spin_for(300);
    auto theirs = curl();
    if (!theirs) return cv::fail(theirs.error());
    l.window_s.push_back(*ours);
    l.curl_s.push_back(theirs->seconds);
  }
  return cv::ok_status();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = cv::bench::smoke() || (argc > 1 && std::strcmp(argv[1], "--smoke") == 0);
  const std::vector<Size> sizes =
      smoke ? std::vector<Size>{{1'000, 1}} : std::vector<Size>{{10'000, 11}, {100'000, 11}};
  cv::bench::Verdicts verdicts;

  cv::test::XvfbDesktop desktop;
  cv::test::TempHome home;
  cv::test::ServiceRig rig;
  if (!desktop.ok()) {
    verdicts.could_not_run("window_list_bench: no Xvfb display or session bus");
    return verdicts.exit_code();
  }
  if (auto started = rig.start({.email = "bench@example.com", .root = kRoot, .name = "Bench"});
      !started) {
    verdicts.could_not_run("window_list_bench: the test service: " + started.error());
    return verdicts.exit_code();
  }
  const fs::path auth = home.root() / "service-auth";
  if (!cv::bench::write_text(auth, "Authorization: Bearer " + rig.token + "\n")) {
    verdicts.could_not_run("window_list_bench: cannot write the curl header file");
    return verdicts.exit_code();
  }
  std::vector<Listing> listings;
  const auto pool = cv::bench::content_pool();
  std::mt19937_64 rng(20240501);
  for (const Size& size : sizes) {
    Listing l{size, {}, {}, {}, {}};
    l.path =
        cv::bench::fill_folder(rig.svc.store(), rig.account,
                               "listing-" + std::to_string(size.entries), size.entries, pool, rng);
    l.url = rig.svc.base_url() + "/api/list?path=" + cv::net::url_encode(l.path);
    listings.push_back(std::move(l));
  }

  cv::gtk::GtkShell shell;
  const int code = cv::test::run_shell(
      shell, cv::app::describe_application(),
      [&](cv::gtk::GtkShell& s, cv::AppHandle&) {
        if (!cv::test::wait_for_page(s)) {
          verdicts.could_not_run("window_list_bench: the page did not load");
          return;
        }
        const json connected = cv::test::page_invoke(
            s, "connect", {{"serverUrl", rig.svc.base_url()}, {"token", rig.token}});
        if (!connected.contains("ok")) {
          verdicts.could_not_run("window_list_bench: connect: " + connected.dump());
          return;
        }
        for (Listing& l : listings) {
          const std::string what = "list of " + std::to_string(l.size.entries) + " entries";
          if (auto timed = time_listing(s, auth, l); !timed) {
            verdicts.could_not_run(what + " in the window: " + timed.error());
            continue;
          }
          std::vector<double> ratios;
          for (size_t i = 0; i < l.window_s.size(); ++i)
            ratios.push_back(l.window_s[i] / l.curl_s[i]);
          const double ratio = cv::bench::median(ratios);
          std::printf("%s: window %.1f ms, curl %.1f ms (median of %d; load %s)\n", what.c_str(),
                      cv::bench::median(l.window_s) * 1000, cv::bench::median(l.curl_s) * 1000,
                      l.size.repetitions, load_average().c_str());
          verdicts.judge(what + ": window / curl",
                         cv::bench::format("%.2fx (goal <= %.1fx)", ratio, kTimeGoal),
                         ratio <= kTimeGoal);
        }
      },
      true, 1800);
  if (code != 0)
    verdicts.could_not_run("window_list_bench: the shell ended with " + std::to_string(code));
  return verdicts.exit_code();
}
