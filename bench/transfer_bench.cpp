// Transfer benchmark of the core in this process, against the test service program on
// loopback, side by side with the curl program, each figure the best of three runs taken in
// turn. Goals:
//   - download of a 1 GiB file: at least 0.95x the throughput of `curl -o` of the same address,
//     and a peak memory of this process at most 8 MiB above idle;
//   - chunked upload of a 1 GiB file: at least 0.95x the throughput of the best of curl posting
//     the same 8 MiB chunks four at a time (one curl with --parallel, and four curls side by
//     side), and a peak at most 40 MiB above idle; the file must arrive whole (its size and
//     SHA-256 as the service then sends it back).
// The events go to a sink that reads them as the page does (each payload parsed, the latest
// state per transfer kept). The smoke run (BENCH_SMOKE=1) moves 40 MiB once.
// Exits 1 when a goal is missed, 2 when the run cannot be set up or a transfer fails.
#include <httplib.h>
#include <signal.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "service/session.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"
#include "transfers/chunked_upload.hpp"
#include "transfers/download.hpp"
#include "transfers/upload.hpp"

namespace {

namespace fs = std::filesystem;
using cv::bench::kMiB;
using cv::bench::ServiceProcess;

const uint64_t kBigSize = cv::bench::sized(uint64_t{1} << 30, uint64_t{40} << 20);
const std::string kBig = cv::bench::sized<std::string>("1 GiB", "40 MiB");  // its size as text
const int kRounds = cv::bench::sized(3, 1);
constexpr double kThroughputGoal = 0.95;
constexpr double kDownloadMemoryGoal = 8;  // MiB above idle
constexpr double kUploadMemoryGoal = 40;   // MiB above idle

// The "transfer" events as the page takes them: each payload parsed, the latest per id kept.
class PageLikeSink {
 public:
  cv::transfers::EventSink sink() {
    return [this](const std::string& name, const cv::shell::JsonText& payload) {
      cv::ordered_json value = cv::ordered_json::parse(payload.text, nullptr, false);
      std::lock_guard lock(mu_);
      ++events_;
      if (name == "transfer" && value.is_object()) latest_[value.value("id", "")] = value;
    };
  }
  uint64_t events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::string state_of(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = latest_.find(id);
    return it == latest_.end() ? "" : it->second.value("state", "");
  }

 private:
  mutable std::mutex mu_;
  uint64_t events_ = 0;
  std::map<std::string, cv::ordered_json> latest_;
};

// A file of kBigSize pseudo-random bytes; its SHA-256.
cv::Result<std::string> write_big_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  uint64_t x = 88172645463325252ull;
  for (uint64_t written = 0; written < kBigSize; written += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(block.data()),
                              block.size());
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (!out.flush()) return cv::fail("cannot write " + path.string());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// The size and SHA-256 of a remote file as the service sends it.
cv::Result<std::pair<uint64_t, std::string>> remote_digest(const std::string& url,
                                                           const std::string& remote) {
  httplib::Client client(url);
  client.set_read_timeout(300, 0);
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  uint64_t size = 0;
  auto res = client.Get("/api/download?path=" + cv::net::url_encode(remote),
                        {{"Authorization", std::string("Bearer ") + ServiceProcess::kToken}},
                        [&](const char* data, size_t n) {
                          crypto_hash_sha256_update(
                              &hash, reinterpret_cast<const unsigned char*>(data), n);
                          size += n;
                          return true;
                        });
  if (!res || res->status != 200) return cv::fail("the service did not send " + remote + " back");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  return std::pair{size, std::string(reinterpret_cast<char*>(digest), sizeof digest)};
}

// curl posting `chunks` (in order) under one upload id to `target`, `parallel` at a time in one
// process, or spread over `processes` curls side by side; then the finalize request.
bool curl_chunked(const std::string& url, const std::vector<fs::path>& chunks, const fs::path& work,
                  const std::string& target, const std::string& id, int parallel, int processes) {
  const std::string total = std::to_string(chunks.size());
  std::vector<std::string> configs(processes);
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string& c = configs[i % processes];
    if (!c.empty()) c += "next\n";
    c += cv::bench::curl_post(
        url + "/api/upload-chunk",
        {"path=" + target, "upload_id=" + id, "index=" + std::to_string(i), "total=" + total,
         "file=@" + chunks[i].string() + ";type=application/octet-stream"});
  }
  std::vector<std::vector<std::string>> commands;
  for (int p = 0; p < processes; ++p) {
    const fs::path config = work / ("curl-" + std::to_string(p) + ".conf");
    if (!cv::bench::write_text(config, configs[p])) return false;
    std::vector<std::string> args = {"curl", "-s", "--noproxy", "*", "-K", config.string()};
    if (parallel > 1)
      args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    commands.push_back(std::move(args));
  }
  if (!cv::bench::run_all(commands)) return false;
  const fs::path finalize = work / "curl-finalize.conf";
  return cv::bench::write_text(finalize, cv::bench::curl_post(url + "/api/upload-finalize",
                                                              {"path=" + target, "upload_id=" + id,
                                                               "total=" + total})) &&
         cv::bench::run({"curl", "-s", "--noproxy", "*", "-K", finalize.string()});
}

void judge_throughput(cv::bench::Verdicts& v, const std::string& what, double ours_s,
                      double theirs_s) {
  const double mib = static_cast<double>(kBigSize) / kMiB;
  const double ours = mib / ours_s, theirs = mib / theirs_s;
  v.judge(what + ": core / curl throughput",
          cv::bench::format("%.3f (core %.0f MiB/s, curl %.0f MiB/s; goal >= 0.95)", ours / theirs,
                            ours, theirs),
          ours / theirs >= kThroughputGoal);
}

void judge_memory(cv::bench::Verdicts& v, const std::string& what, double bytes, double goal) {
  v.judge(what + ": peak above idle",
          cv::bench::format("%.1f MiB (goal <= %.0f MiB)", bytes / kMiB, goal),
          bytes / kMiB <= goal);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  cv::bench::Verdicts verdicts;
  cv::test::NoProxyEnv no_proxy;
  cv::test::TempFolder work("cv-transfer-bench");
  if (!work.ok()) {
    verdicts.could_not_run("cannot make a temporary folder");
    return verdicts.exit_code();
  }
  const fs::path big = work.root() / "big.bin";
  std::printf("writing a %s file ...\n", kBig.c_str());
  std::fflush(stdout);
  auto digest = write_big_file(big);
  ServiceProcess svc;
  cv::service::AppState state;
  auto client =
      svc.ok() ? cv::service::build_http_client(
                     svc.url(), cv::service::Credential{cv::service::Credential::Kind::BearerToken,
                                                        ServiceProcess::kToken})
               : cv::Result<cv::service::ApiClient>(cv::fail("the test service did not start"));
  if (!digest || !client) {
    verdicts.could_not_run(!digest ? digest.error() : client.error());
    return verdicts.exit_code();
  }
  client->account_root = ServiceProcess::kRoot;
  cv::service::store_session(state, *client);
  PageLikeSink events;
  const cv::transfers::EventSink sink = events.sink();
  const std::string remote = std::string(ServiceProcess::kRoot) + "/big.bin";

  // Chunked upload: the core's goes to big.bin, curl's beside it, so that big.bin is the core's.
  const fs::path chunk_dir = work.root() / "chunks";
  fs::create_directories(chunk_dir);
  if (!cv::bench::run({"split", "-b", std::to_string(cv::transfers::kUploadChunkSize), "-d", "-a",
                       "4", big.string(), (chunk_dir / "c").string()})) {
    verdicts.could_not_run("cannot split the file for curl");
    return verdicts.exit_code();
  }
  std::vector<fs::path> chunks;
  for (const auto& e : fs::directory_iterator(chunk_dir)) chunks.push_back(e.path());
  std::sort(chunks.begin(), chunks.end());
  const std::string curl_target = std::string(ServiceProcess::kRoot) + "/big-curl.bin";
  int run_id = 0;
  std::string upload_error;
  auto [ours, one_curl] = cv::bench::in_turn(
      kRounds,
      [&] {
        auto report = cv::transfers::run_upload(state, {big.string()}, ServiceProcess::kRoot, sink);
        if (!report) upload_error = report.error();
        return report.ok() && (*report)["uploaded"] == 1 && events.state_of("ul-big.bin") == "done";
      },
      [&] {
        return curl_chunked(svc.url(), chunks, work.root(), curl_target,
                            "ucurl" + std::to_string(++run_id), 4, 1);
      },
      [] {});
  // Four curls side by side may do better than one with --parallel; one run of them shows it.
  cv::bench::Measure four_curls = cv::bench::measure([&] {
    return curl_chunked(svc.url(), chunks, work.root(), curl_target,
                        "ucurl" + std::to_string(++run_id), 1, 4);
  });
  fs::remove_all(chunk_dir);
  if (!ours.ok || !one_curl.ok || !four_curls.ok) {
    verdicts.could_not_run("the chunked upload failed (core " + std::to_string(ours.ok) + " " +
                           upload_error + ", curl " + std::to_string(one_curl.ok && four_curls.ok) +
                           ")");
  } else {
    std::printf("chunked upload: core %.2f s, curl --parallel %.2f s, four curls %.2f s\n",
                ours.seconds, one_curl.seconds, four_curls.seconds);
    judge_throughput(verdicts, "chunked upload of " + kBig, ours.seconds,
                     std::min(one_curl.seconds, four_curls.seconds));
    judge_memory(verdicts, "chunked upload of " + kBig, ours.peak_above_idle, kUploadMemoryGoal);
    auto arrived = remote_digest(svc.url(), remote);
    if (!arrived) {
      verdicts.could_not_run(arrived.error());
    } else {
      verdicts.check("chunked upload of " + kBig + ": arrived whole, " + "size " +
                         std::to_string(arrived->first) +
                         (arrived->second == *digest ? ", SHA-256 the same" : ", SHA-256 differs"),
                     arrived->first == kBigSize && arrived->second == *digest);
    }
  }
  fs::remove(big);

  // Download of the file just uploaded; both write a new file, neither replaces one.
  const fs::path ours_dest = work.root() / "down-core.bin";
  const fs::path curl_dest = work.root() / "down-curl.bin";
  const std::string address = svc.url() + "/api/download?path=" + cv::net::url_encode(remote);
  std::string download_error;
  auto [down, curl_down] = cv::bench::in_turn(
      kRounds,
      [&] {
        auto written = cv::transfers::download(
            state, {remote, "big.bin", ours_dest.string(), "file", false, {}, {}}, sink);
        if (!written) download_error = written.error();
        std::error_code ec;
        return written.ok() && fs::file_size(ours_dest, ec) == kBigSize &&
               events.state_of("dl-big.bin") == "done";
      },
      [&] {
        std::error_code ec;
        return cv::bench::run({"curl", "-s", "--fail", "--noproxy", "*", "-H",
                               std::string("Authorization: Bearer ") + ServiceProcess::kToken, "-o",
                               curl_dest.string(), address}) &&
               fs::file_size(curl_dest, ec) == kBigSize;
      },
      [&] {
        std::error_code ec;
        fs::remove(ours_dest, ec);
        fs::remove(curl_dest, ec);
      });
  if (!down.ok || !curl_down.ok) {
    verdicts.could_not_run("the download failed (core " + std::to_string(down.ok) + " " +
                           download_error + ", curl " + std::to_string(curl_down.ok) + ")");
  } else {
    std::printf("download: core %.2f s, curl %.2f s\n", down.seconds, curl_down.seconds);
    judge_throughput(verdicts, "download of " + kBig, down.seconds, curl_down.seconds);
    judge_memory(verdicts, "download of " + kBig, down.peak_above_idle, kDownloadMemoryGoal);
  }
  std::printf("events read: %llu\n", static_cast<unsigned long long>(events.events()));
  return verdicts.exit_code();
}
