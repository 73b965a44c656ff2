// Small-file benchmark: 1,000 files of 4 KiB in one upload batch through the development host,
// as the page sends it (POST /invoke "upload") with a page-like client reading the host's event
// stream (each record parsed, the latest state per transfer kept), against the curl program
// posting the same files one after another on one connection, asking for a packed answer as the
// host does; the best of three runs taken in turn. A run of the host ends when its answer has
// come and every file's last event has been read. Goal: at least 1.0x curl's files per second.
// The smoke run (BENCH_SMOKE=1) uploads 50 files once.
// Exits 1 when the goal is missed, 2 when the run cannot be set up or an upload fails.
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "support/devhost.hpp"
#include "support/event_reader.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using cv::bench::ServiceProcess;

const int kFiles = cv::bench::sized(1000, 50);
constexpr size_t kFileSize = 4096;
const int kRounds = cv::bench::sized(3, 1);
constexpr double kGoal = 1.0;

// What the page keeps of the "transfer" events: the latest state per id, and how many ids
// have ended.
struct TransferPanel {
  std::map<std::string, std::string> state;
  int ended = 0;
  uint64_t records = 0;

  void take(const cv::ordered_json& record) {
    ++records;
    if (!record.is_object() || record.value("event", "") != "transfer") return;
    const cv::ordered_json& p = record["payload"];
    if (!p.is_object()) return;
    std::string& s = state[p.value("id", "")];
    const std::string next = p.value("state", "");
    if (s != "done" && s != "error" && (next == "done" || next == "error")) ++ended;
    s = next;
  }
};

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  cv::bench::Verdicts verdicts;
  cv::test::TempFolder work("cv-small-files-bench");
  ServiceProcess svc;
  if (!work.ok() || !svc.ok()) {
    verdicts.could_not_run("cannot make a temporary folder or start the test service");
    return verdicts.exit_code();
  }
  const fs::path home = work.root() / "home";
  std::vector<std::string> paths;
  std::string config;
  const std::string bytes(kFileSize, 'x');
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = work.write("small/f" + std::to_string(i) + ".txt", bytes);
    paths.push_back(p.string());
    if (!config.empty()) config += "next\n";
    config += cv::bench::curl_post(
        svc.url() + "/api/upload",
        {"path=" + std::string(ServiceProcess::kRoot), "on_conflict=overwrite", "dedup=0",
         "files=@" + p.string() + ";type=application/octet-stream"});
    config += "compressed\n";  // the host asks for a packed answer too: both pay the same
  }
  const fs::path conf = work.root() / "small.conf";
  if (!cv::bench::write_text(conf, config)) {
    verdicts.could_not_run("cannot write the curl config");
    return verdicts.exit_code();
  }

  std::unique_ptr<cv::test::DevHost> host;
  try {
    host = std::make_unique<cv::test::DevHost>(cv::test::home_environment(home));
  } catch (const std::exception& e) {
    verdicts.could_not_run(e.what());
    return verdicts.exit_code();
  }
  TransferPanel panel;
  cv::test::EventReader events(*host, [&panel](const cv::ordered_json& r) { panel.take(r); });
  const cv::json connected =
      host->invoke("connect", {{"serverUrl", svc.url()}, {"token", ServiceProcess::kToken}});
  if (!connected.contains("ok")) {
    verdicts.could_not_run("the development host did not sign in: " + connected.dump());
    return verdicts.exit_code();
  }

  std::string error;
  auto [ours, theirs] = cv::bench::in_turn(
      kRounds,
      [&] {
        events.wait([&] {
          panel = TransferPanel{};
          return true;
        });
        const cv::json answer =
            host->invoke("upload", {{"paths", paths}, {"dir", ServiceProcess::kRoot}});
        if (!answer.contains("ok") || answer["ok"]["uploaded"] != kFiles) {
          error = answer.dump().substr(0, 300);
          return false;
        }
        if (!events.wait([&] { return panel.ended == kFiles; })) {
          error = "the page saw " + std::to_string(panel.ended) + " files end";
          return false;
        }
        return true;
      },
      [&] {
        return cv::bench::run({"curl", "-s", "--noproxy", "*", "-K", conf.string()});
      },
      [] {});
  if (!ours.ok || !theirs.ok) {
    verdicts.could_not_run("the upload failed (host " + std::to_string(ours.ok) + " " + error +
                           ", curl " + std::to_string(theirs.ok) + ")");
    return verdicts.exit_code();
  }
  const double ours_rate = kFiles / ours.seconds, theirs_rate = kFiles / theirs.seconds;
  std::printf("%d files of 4 KiB: host %.2f s, curl %.2f s; %llu event records read\n", kFiles,
              ours.seconds, theirs.seconds,
              static_cast<unsigned long long>(events.records().size()));
  verdicts.judge(std::to_string(kFiles) + " small files: host / curl files per second",
                 cv::bench::format("%.3f (host %.0f/s, curl %.0f/s; goal >= 1.0)",
                                   ours_rate / theirs_rate, ours_rate, theirs_rate),
                 ours_rate / theirs_rate >= kGoal);
  return verdicts.exit_code();
}
