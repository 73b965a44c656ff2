// Media benchmark: the local media server in this process, proxying to the test service in a
// process of its own, against a floor proxy built in here.
//   1. The 4 MiB answer for "bytes=0-4194303" through the media server, through the floor proxy
//      and straight from the service, fetched by the curl program in turn: median time to the
//      first byte and to the whole answer. The answer is received whole before it is written, so
//      neither proxy can send its first byte before the service has sent its last; the floor
//      proxy is the least any proxy doing so needs (it reads the head, receives the range on a
//      kept libcurl handle into a kept buffer, writes head and body). Goals: at most 1.1x the
//      floor for the first byte and for the whole answer.
//   2. 16 clients seeking at once through a 256 MiB file, 8 seeks each: every answer right;
//      goals: this process's memory grows by at most 1.25x the answers in flight (16 x 4 MiB),
//      and the serving threads are reused: at most one per client is ever seen, and no more
//      threads than the server's bound.
// The smoke run (BENCH_SMOKE=1) fetches 3 times from a 16 MiB file, and 4 clients seek twice.
// Exits 1 when a goal or a check is missed, 2 when the run cannot be set up.
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "net/http_client.hpp"
#include "os/unique_fd.hpp"
#include "previews/media_range.hpp"
#include "previews/media_request.hpp"
#include "previews/media_server.hpp"
#include "service/account_file.hpp"
#include "support/loopback_socket.hpp"
#include "support/service_program.hpp"
#include "support/temp_folder.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using cv::bench::kMiB;
using cv::test::send_all;

const uint64_t kFileSize = cv::bench::sized(uint64_t{256} << 20, uint64_t{16} << 20);
constexpr uint64_t kAnswer = cv::previews::kMediaMaxAnswer;
const int kFetches = cv::bench::sized(31, 3);
const int kClients = cv::bench::sized(16, 4);
const int kSeeksPerClient = cv::bench::sized(8, 2);
constexpr double kLatencyGoal = 1.1;  // against the floor proxy
constexpr double kMemoryGoal = 1.25;  // against the answers in flight
constexpr const char* kToken = "bench-media-token";

// /proc/self/status figures of this process (kB for memory).
long status_value(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// The ids of this process's threads whose name begins with `prefix`.
std::vector<long> threads_named(std::string_view prefix) {
  std::vector<long> ids;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix))
      ids.push_back(std::atol(task.path().filename().c_str()));
  }
  return ids;
}

// The least a proxy that receives a range whole before it answers must do: one thread taking one
// connection at a time, one libcurl handle (its connection to the service kept), one buffer kept
// from answer to answer.
class FloorProxy {
 public:
  FloorProxy(std::string service_url, const std::string& token)
      : service_url_(std::move(service_url)), token_header_("Authorization: Bearer " + token) {}
  ~FloorProxy() {
    if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);  // ends the blocked accept
    if (thread_.joinable()) thread_.join();
  }

  bool start() {
    auto bound = cv::test::bind_loopback(128);
    if (!bound.fd) return false;
    listener_ = std::move(bound.fd);
    port_ = bound.port;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  uint16_t port() const { return port_; }

 private:
  static size_t on_body(char* data, size_t size, size_t items, void* arg) {
    static_cast<std::string*>(arg)->append(data, size * items);
    return size * items;
  }

  void run() {
    CURL* curl = curl_easy_init();
    if (!curl) return;
    buffer_.reserve(kAnswer + (512 << 10));
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      serve(curl, cv::os::UniqueFd(fd));
    }
    curl_easy_cleanup(curl);
  }

  void serve(CURL* curl, cv::os::UniqueFd fd) {
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head;
    char buf[8192];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, size_t(n));
    }
    // "GET /<remote path>?... HTTP/1.1" and one "Range:" line.
    const size_t path_end = head.find_first_of("? ", 4);
    const std::string path = head.substr(4, path_end - 4);
    std::optional<std::string> range;
    if (size_t at = head.find("\r\nRange: "); at != std::string::npos)
      range = head.substr(at + 9, head.find("\r\n", at + 9) - at - 9);
    const std::string url =
        service_url_ + "/api/view?path=" + cv::net::url_encode(cv::previews::percent_decode(path));
    const std::string range_header = "Range: " + cv::previews::media_range_to_service(range);
    curl_slist* headers = curl_slist_append(nullptr, token_header_.c_str());
    headers = curl_slist_append(headers, range_header.c_str());
    buffer_.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 100L * 1024);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer_);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) return;
    char* content_range = nullptr;
    curl_header* h = nullptr;
    if (curl_easy_header(curl, "Content-Range", 0, CURLH_HEADER, -1, &h) == CURLHE_OK)
      content_range = h->value;
    std::string answer_head = "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\n";
    if (content_range) answer_head += std::string("Content-Range: ") + content_range + "\r\n";
    answer_head +=
        "Content-Length: " + std::to_string(buffer_.size()) + "\r\nConnection: close\r\n\r\n";
    if (send_all(fd.get(), answer_head)) send_all(fd.get(), buffer_);
  }

  std::string service_url_, token_header_;
  cv::os::UniqueFd listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string buffer_;
};

// One ranged GET on a connection of its own; the body is checked against the pattern as it
// arrives, never kept whole.
bool seek_once(uint16_t port, const std::string& target, uint64_t offset) {
  const cv::os::UniqueFd fd = cv::test::tcp_socket();
  if (!fd || !cv::test::connect_loopback(fd.get(), port)) return false;
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nRange: bytes=" + std::to_string(offset) + "-\r\n\r\n";
  if (!send_all(fd.get(), request)) return false;
  const uint64_t length = std::min(kAnswer, kFileSize - offset);
  const std::string expected_range = "content-range: bytes " + std::to_string(offset) + "-" +
                                     std::to_string(offset + length - 1) + "/" +
                                     std::to_string(kFileSize) + "\r\n";
  std::string head;
  uint64_t at = offset, got = 0;
  char buf[65536];
  bool in_body = false;
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) {
    std::string_view piece(buf, size_t(n));
    if (!in_body) {
      head.append(piece);
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (!head.starts_with("HTTP/1.1 206 ") || head.find(expected_range) == std::string::npos)
        return false;
      piece = std::string_view(head).substr(end + 4);
      in_body = true;
    }
    for (char c : piece)
      if (c != cv::testsvc::pattern_byte(at++)) return false;
    got += piece.size();
    if (!head.empty() && in_body) head.clear(), head.shrink_to_fit();
  }
  return in_body && got == length;
}

struct Timings {
  std::vector<double> first, whole;
};

}  // namespace

int main() {
  cv::bench::Verdicts verdicts;
  auto broken = [&](const std::string& what) {
    verdicts.could_not_run(what);
    return verdicts.exit_code();
  };
  if (auto ready = cv::net::init_http_library(); !ready) return broken(ready.error());
  for (const char* proxy :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(proxy);
  cv::test::TempFolder dir("cv-media-bench");
  if (!dir.ok()) return broken("cannot make a temporary folder");
  if (!cv::bench::write_text(dir.root() / "accounts.json",
                             cv::json::array({{{"email", "bench@example.com"},
                                               {"tokens", {kToken}},
                                               {"pattern_files", {{"media.bin", kFileSize}}}}})
                                 .dump()) ||
      !cv::bench::write_text(dir.root() / "headers",
                             std::string("Authorization: Bearer ") + kToken + "\n"))
    return broken("cannot write the bench's files");
  // As bench_common's service: it keeps the memory it frees and takes large pages.
  cv::test::ServiceProgram service(
      {"--accounts", (dir.root() / "accounts.json").string()},
      {{"GLIBC_TUNABLES",
        "glibc.malloc.mmap_threshold=4294967296:glibc.malloc.trim_threshold=68719476736:"
        "glibc.malloc.hugetlb=1"}});
  const std::string service_url = service.line();
  if (!service.started() || !service_url.starts_with("http://"))
    return broken("cannot start the test service");

  auto client = cv::service::build_http_client(
      service_url, {cv::service::Credential::Kind::BearerToken, kToken});
  if (!client) return broken(client.error());
  cv::service::AppState state;
  cv::service::store_session(state, *client);
  auto listed = cv::service::send_api_request(
      *client, cv::service::authed_request(*client, cv::net::Method::Get, "/api/list?path="));
  if (!listed || !(*listed)["path"].is_string()) return broken("cannot list the bench account");
  const std::string path = (*listed)["path"].get<std::string>() + "/media.bin";

  const long threads_before = status_value("Threads:");
  auto server =
      cv::previews::MediaServer::start([&] { return cv::service::current_session(state); });
  if (!server) return broken("cannot start the media server: " + server.error());
  FloorProxy floor(service_url, kToken);
  if (!floor.start()) return broken("cannot start the floor proxy");
  const std::string target = "/" + (*server)->token() + path + "?ep=view&stamp=1";
  const std::string direct = service_url + "/api/view?path=" + cv::net::url_encode(path);
  const std::string proxied = "http://127.0.0.1:" + std::to_string((*server)->port()) + target;
  const std::string floored = "http://127.0.0.1:" + std::to_string(floor.port()) + path;

  // 1. One answer, the three in turn so that all see the same machine.
  Timings timings[3];  // direct, floor, media server
  const std::string urls[3] = {direct, floored, proxied};
  for (int i = 0; i < kFetches + 2; ++i) {
    for (int side = 0; side < 3; ++side) {
      auto fetched = cv::bench::run_curl(
          {"--output", "/dev/null", "--header", "@" + (dir.root() / "headers").string(), "--header",
           "Range: bytes=0-" + std::to_string(kAnswer - 1), urls[side]});
      if (!fetched || fetched->bytes != double(kAnswer))
        return broken(
            "a fetch of " + urls[side] + " failed" +
            (fetched ? ": " + std::to_string(fetched->bytes) + " bytes" : ": " + fetched.error()));
      if (i < 2) continue;  // warm-up
      timings[side].first.push_back(fetched->first_byte * 1000);
      timings[side].whole.push_back(fetched->seconds * 1000);
    }
  }
  double first[3], whole[3];
  for (int side = 0; side < 3; ++side) {
    first[side] = cv::bench::median(timings[side].first);
    whole[side] = cv::bench::median(timings[side].whole);
  }
  std::printf("4 MiB answer, median of %d (ms)      first byte   whole\n", kFetches);
  const char* names[3] = {"direct ranged curl", "floor proxy", "through the media server"};
  for (int side = 0; side < 3; ++side)
    std::printf("  %-32s %10.2f %8.2f\n", names[side], first[side], whole[side]);
  verdicts.judge("4 MiB answer, first byte: media server / floor",
                 cv::bench::format("%.2fx (goal <= %.1fx)", first[2] / first[1], kLatencyGoal),
                 first[2] <= first[1] * kLatencyGoal);
  verdicts.judge("4 MiB answer, whole: media server / floor",
                 cv::bench::format("%.2fx (goal <= %.1fx)", whole[2] / whole[1], kLatencyGoal),
                 whole[2] <= whole[1] * kLatencyGoal);

  // 2. Clients seeking at once.
  const long rss_before = status_value("VmRSS:");
  std::atomic<bool> sampling{true};
  std::atomic<long> peak_threads{0}, peak_rss{0};
  std::mutex seen_mu;
  std::set<long> serving_seen;  // the serving threads ever seen
  std::thread sampler([&] {
    while (sampling) {
      peak_threads = std::max(peak_threads.load(), status_value("Threads:"));
      peak_rss = std::max(peak_rss.load(), status_value("VmRSS:"));
      {
        std::lock_guard lock(seen_mu);
        for (long id : threads_named("media-conn")) serving_seen.insert(id);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<int> right{0};
  const auto begun = Clock::now();
  std::vector<std::thread> clients;
  clients.reserve(size_t(kClients));
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      std::mt19937_64 random(1000 + c);
      for (int s = 0; s < kSeeksPerClient; ++s)
        if (seek_once((*server)->port(), target, random() % kFileSize)) ++right;
    });
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  sampling = false;
  sampler.join();

  const int asked = kClients * kSeeksPerClient;
  const size_t serving_bound = cv::previews::MediaServerOptions{}.max_connections;
  // The bench's own threads (clients, sampler, floor proxy) besides the server's bound and its
  // accept thread.
  const long thread_bound = threads_before + kClients + 2 + long(serving_bound) + 1;
  const double in_flight = double(kClients) * double(kAnswer);
  const double growth = double(peak_rss - rss_before) * 1024;
  std::printf("%d clients seeking at once through a %.0f MiB file, %d seeks each\n", kClients,
              double(kFileSize) / kMiB, kSeeksPerClient);
  std::printf("  answered right                    %d of %d in %.2f s (%.0f MiB/s)\n", right.load(),
              asked, seconds, double(right) * double(kAnswer) / kMiB / seconds);
  std::printf("  threads                           %ld before, peak %ld (bound %ld)\n",
              threads_before, peak_threads.load(), thread_bound);
  verdicts.check("every seek answered right", right == asked);
  verdicts.judge(std::to_string(kClients) + " clients: memory growth / answers in flight",
                 cv::bench::format("%.2fx (%.0f MiB, in flight %.0f MiB;", growth / in_flight,
                                   growth / kMiB, in_flight / kMiB) +
                     cv::bench::format(" goal <= %.2fx)", kMemoryGoal),
                 growth <= in_flight * kMemoryGoal);
  verdicts.judge(std::to_string(asked) + " seeks: serving threads ever seen",
                 cv::bench::format("%.0f for %.0f clients (goal <= one per client)",
                                   double(serving_seen.size()), kClients),
                 serving_seen.size() <= size_t(kClients));
  verdicts.check("threads within the server's bound", peak_threads <= thread_bound);
  return verdicts.exit_code();
}
