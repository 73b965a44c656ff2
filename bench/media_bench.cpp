// Media benchmark: the local media server in this process, proxying to the test service in a
// process of its own.
//   1. The 4 MiB answer for "bytes=0-" through the media server against a direct ranged curl of
//      the same bytes from the service: median time to the first byte and to the whole answer
//      (both fetched by the curl program). Goals: at most 1.2x for the first byte and 1.3x for
//      the whole answer.
//   2. 16 clients seeking at once through a 256 MiB file, 8 seeks each: every answer right,
//      this process's threads within the connection bound, its memory within the answers in
//      flight.
// Exits 1 when a goal or a check is missed, 2 when the run cannot be set up.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/unique_fd.hpp"
#include "previews/media_server.hpp"
#include "service/account_file.hpp"
#include "support/loopback_socket.hpp"
#include "util/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileSize = 256ull << 20;
constexpr uint64_t kAnswer = 4ull << 20;
constexpr int kFetches = 31;
constexpr int kClients = 16;
constexpr int kSeeksPerClient = 8;
constexpr double kFirstByteGoal = 1.2;
constexpr double kWholeGoal = 1.3;
constexpr const char* kToken = "bench-media-token";

// One line of a process's standard output, "" at its end.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The test service program with one account holding the file; stops when its input closes.
class ServiceProcess {
 public:
  bool start(const fs::path& accounts) {
    const fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() /
                             "tests/cindervale-testservice";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {program.string(), "--accounts", accounts.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    input_ = cv::os::UniqueFd(in[1]);
    output_ = cv::os::UniqueFd(out[0]);
    if (rc != 0) return false;
    url_ = read_line(output_.get());
    return url_.starts_with("http://");
  }
  ~ServiceProcess() {
    input_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  cv::os::UniqueFd input_, output_;
  std::string url_;
};

struct Timing {
  double first_byte_ms = 0, total_ms = 0;
  uint64_t bytes = 0;
};

// One fetch by the curl program: time to the first byte and in all.
std::optional<Timing> curl_fetch(const std::string& url, const std::string& header_file) {
  std::vector<std::string> args = {"curl",
                                   "--silent",
                                   "--show-error",
                                   "--output",
                                   "/dev/null",
                                   "--header",
                                   "@" + header_file,
                                   "--header",
                                   "Range: bytes=0-" + std::to_string(kAnswer - 1),
                                   "--write-out",
                                   "%{time_starttransfer} %{time_total} %{size_download}",
                                   url};
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text = rc == 0 ? read_line(out[0]) : "";
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  Timing t;
  if (std::sscanf(text.c_str(), "%lf %lf %lu", &t.first_byte_ms, &t.total_ms, &t.bytes) != 3)
    return std::nullopt;
  t.first_byte_ms *= 1000;
  t.total_ms *= 1000;
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long status_value(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// One ranged GET on a connection of its own; the body is checked against the pattern as it
// arrives, never kept whole.
bool seek_once(uint16_t port, const std::string& target, uint64_t offset) {
  const cv::os::UniqueFd fd = cv::test::tcp_socket();
  if (!fd || !cv::test::connect_loopback(fd.get(), port)) return false;
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nRange: bytes=" + std::to_string(offset) + "-\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
    return false;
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

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("cv-media-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  for (const char* proxy :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(proxy);

  {
    std::ofstream accounts(dir / "accounts.json");
    accounts << cv::json::array({{{"email", "bench@example.com"},
                                  {"tokens", {kToken}},
                                  {"pattern_files", {{"media.bin", kFileSize}}}}})
                    .dump();
    std::ofstream headers(dir / "headers");
    headers << "Authorization: Bearer " << kToken << "\n";
  }
  ServiceProcess service;
  if (!service.start(dir / "accounts.json")) {
    std::fprintf(stderr, "cannot start the test service\n");
    return 2;
  }
  auto client = cv::service::build_http_client(
      service.url(), {cv::service::Credential::Kind::BearerToken, kToken});
  if (!client) return 2;
  cv::service::AppState state;
  cv::service::store_session(state, *client);
  auto listed = cv::service::send_api_request(
      *client, cv::service::authed_request(*client, cv::net::Method::Get, "/api/list?path="));
  if (!listed || !(*listed)["path"].is_string()) {
    std::fprintf(stderr, "cannot list the bench account\n");
    return 2;
  }
  const std::string path = (*listed)["path"].get<std::string>() + "/media.bin";

  const long threads_before = status_value("Threads:");
  auto server =
      cv::previews::MediaServer::start([&] { return cv::service::current_session(state); });
  if (!server) {
    std::fprintf(stderr, "cannot start the media server: %s\n", server.error().c_str());
    return 2;
  }
  const std::string target = "/" + (*server)->token() + path + "?ep=view&stamp=1";
  const std::string direct = service.url() + "/api/view?path=" + cv::net::url_encode(path);
  const std::string proxied = "http://127.0.0.1:" + std::to_string((*server)->port()) + target;

  // 1. One answer, alternating so that both see the same machine.
  std::vector<double> direct_first, direct_total, media_first, media_total;
  for (int i = 0; i < kFetches + 2; ++i) {
    auto d = curl_fetch(direct, (dir / "headers").string());
    auto m = curl_fetch(proxied, (dir / "headers").string());
    if (!d || !m || d->bytes != kAnswer || m->bytes != kAnswer) {
      std::fprintf(stderr, "a fetch failed\n");
      return 2;
    }
    if (i < 2) continue;  // warm-up
    direct_first.push_back(d->first_byte_ms);
    direct_total.push_back(d->total_ms);
    media_first.push_back(m->first_byte_ms);
    media_total.push_back(m->total_ms);
  }
  const double first_ratio = median(media_first) / median(direct_first);
  const double whole_ratio = median(media_total) / median(direct_total);
  std::printf("4 MiB answer, median of %d (ms)      first byte   whole\n", kFetches);
  std::printf("  direct ranged curl                %10.2f %8.2f\n", median(direct_first),
              median(direct_total));
  std::printf("  through the media server          %10.2f %8.2f\n", median(media_first),
              median(media_total));
  std::printf("  ratio                             %9.2fx %7.2fx   (goals %.1fx, %.1fx)\n",
              first_ratio, whole_ratio, kFirstByteGoal, kWholeGoal);

  // 2. Clients seeking at once.
  const long rss_before = status_value("VmRSS:");
  std::atomic<bool> sampling{true};
  std::atomic<long> peak_threads{0}, peak_rss{0};
  std::thread sampler([&] {
    while (sampling) {
      peak_threads = std::max(peak_threads.load(), status_value("Threads:"));
      peak_rss = std::max(peak_rss.load(), status_value("VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> right{0};
  const auto begun = Clock::now();
  std::vector<std::thread> clients;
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
  // The bench's own threads (clients, sampler) besides the server's bound and accept thread.
  const long thread_bound = threads_before + kClients + 1 + 64 + 1;
  // Each answer in flight holds its buffer (4 MiB and room for the last piece) and the HTTP
  // client's stream buffer; the allocator keeps freed pages in the arenas of the threads that
  // used them, which may double that.
  const long in_flight_kib = kClients * long((kAnswer + (768 << 10)) >> 10);
  const long memory_bound_kib = 2 * in_flight_kib;
  const long rss_growth = peak_rss - rss_before;
  std::printf("%d clients seeking at once through a 256 MiB file, %d seeks each\n", kClients,
              kSeeksPerClient);
  std::printf("  answered right                    %d of %d in %.2f s (%.0f MiB/s)\n", right.load(),
              asked, seconds, double(right) * kAnswer / (1 << 20) / seconds);
  std::printf("  threads                           %ld before, peak %ld (bound %ld)\n",
              threads_before, peak_threads.load(), thread_bound);
  std::printf(
      "  memory growth                     %ld MiB (answers in flight %ld MiB, bound with the "
      "allocator's arenas %ld MiB)\n",
      rss_growth >> 10, in_flight_kib >> 10, memory_bound_kib >> 10);

  bool ok = true;
  auto check = [&](bool held, const char* what) {
    std::printf("  %-36s%s\n", what, held ? "holds" : "MISSED");
    ok = ok && held;
  };
  check(first_ratio <= kFirstByteGoal, "first byte within its goal");
  check(whole_ratio <= kWholeGoal, "whole answer within its goal");
  check(right == asked, "every seek answered right");
  check(peak_threads <= thread_bound, "threads within the bound");
  check(rss_growth <= memory_bound_kib, "memory within the bound");
  return ok ? 0 : 1;
}
