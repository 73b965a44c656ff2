// The local media server over real loopback sockets, proxying to the test service: the token,
// the method, the request head and its limits, the ranges and answers, the bound on connections
// served, silent, slow and stalled clients, the time-outs and accept failures that pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "config/context.hpp"
#include "os/unique_fd.hpp"
#include "previews/media_server.hpp"
#include "service/account_file.hpp"
#include "service/test_service.hpp"
#include "support/environment.hpp"
#include "support/loopback_socket.hpp"

namespace cv {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kRoot = "/home/m1";

// One connection to the server, written and read by the test.
class RawClient {
 public:
  RawClient() : fd_(test::tcp_socket()) {}
  explicit RawClient(uint16_t port) : RawClient() { connect(port); }
  bool connect(uint16_t port) {
    connected_ = fd_ && test::connect_loopback(fd_.get(), port);
    return connected_;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_.get(); }

  bool send(std::string_view bytes) { return test::send_all(fd_.get(), bytes); }
  void end_writing() { ::shutdown(fd_.get(), SHUT_WR); }

  // Whether anything (bytes or the end) arrives within `ms`.
  bool readable_within(int ms) {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  // Everything until the server closes (at most `seconds`); `closed` tells whether it did.
  std::string read_all(int seconds = 20) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable_within(int(left.count()))) return out;
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        return out;
      }
      out.append(buf, size_t(n));
    }
  }
  bool closed = false;

 private:
  os::UniqueFd fd_;
  bool connected_ = false;
};

struct Answer {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closed = false;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

Answer parse_answer(const std::string& raw) {
  Answer a;
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::string_view head(raw.data(), end);
  size_t pos = head.find("\r\n");
  a.status_line = std::string(head.substr(0, pos));
  a.status = std::atoi(a.status_line.substr(9, 3).c_str());
  while (pos != std::string_view::npos && pos < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(
        pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
    size_t colon = line.find(": ");
    if (colon != std::string_view::npos)
      a.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(line.substr(colon + 2)));
    pos = next;
  }
  a.body = raw.substr(end + 4);
  return a;
}

// The body of a chunked answer; `whole` tells whether its last chunk came.
std::string dechunk(std::string_view raw, bool& whole) {
  std::string out;
  whole = false;
  for (;;) {
    const size_t line_end = raw.find("\r\n");
    if (line_end == std::string_view::npos) return out;
    const size_t size = std::stoul(std::string(raw.substr(0, line_end)), nullptr, 16);
    raw.remove_prefix(line_end + 2);
    if (size == 0) {
      whole = raw == "\r\n";
      return out;
    }
    if (raw.size() < size + 2) return out + std::string(raw.substr(0, size));
    out += raw.substr(0, size);
    raw.remove_prefix(size + 2);
  }
}

// This process's threads whose names begin with `prefix`.
// The ids of this process's threads whose name begins with `prefix`.
std::set<std::string> thread_ids(std::string_view prefix) {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) ids.insert(task.path().filename().string());
  }
  return ids;
}

size_t threads_named(std::string_view prefix) { return thread_ids(prefix).size(); }

// The threads that serve media connections.
size_t connection_threads() { return threads_named("media-conn"); }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc_.start({.https = false}).ok());
    account_ = svc_.store().add_account({.email = "m1@example.com", .root = kRoot});
    token_ = svc_.store().add_token(account_);
    svc_.store().put_file(account_, "music/a b#あ.wav", testsvc::pattern_bytes(10240));
    svc_.store().put_file(account_, "big.bin", testsvc::pattern_bytes(10 * 1024 * 1024));
    auto client = service::build_http_client(svc_.base_url(),
                                             {service::Credential::Kind::BearerToken, token_});
    ASSERT_TRUE(client.ok());
    service::store_session(state_, *client);
  }

  void start(previews::MediaServerOptions options = {}) {
    auto started =
        previews::MediaServer::start([this] { return service::current_session(state_); }, options);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
  }

  // One request as the raw bytes given; the answer read until the server closes.
  Answer exchange(const std::string& request, bool end_writing = false) {
    RawClient c(server_->port());
    EXPECT_TRUE(c.connected());
    c.send(request);
    if (end_writing) c.end_writing();
    Answer a = parse_answer(c.read_all());
    a.closed = c.closed;
    return a;
  }

  Answer get(const std::string& target, const std::string& headers = "") {
    return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  }

  // The media address of a remote path (as the page writes it) with its query.
  std::string address(const std::string& encoded_path,
                      const std::string& query = "ep=view&stamp=1") {
    return "/" + server_->token() + "/" + encoded_path + (query.empty() ? "" : "?" + query);
  }

  test::NoProxyEnv no_proxy_;
  testsvc::TestService svc_;
  std::string account_, token_;
  service::AppState state_;
  std::unique_ptr<previews::MediaServer> server_;
};

TEST_F(MediaServerTest, TheTokenIsLongRandomHexAndEveryServerHasItsOwn) {
  start();
  auto other = previews::MediaServer::start([] { return Result<service::ApiClient>(fail("x")); });
  ASSERT_TRUE(other.ok());
  for (const std::string& t : {server_->token(), (*other)->token()}) {
    EXPECT_GE(t.size(), 48u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  EXPECT_NE(server_->token(), (*other)->token());
  EXPECT_EQ(server_->base_url(),
            "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + server_->token());
}

TEST_F(MediaServerTest, AMediaAddressIsProxiedWithTheSessionsCredentialAndABoundedRange) {
  start();
  Answer a = get(address("home/m1/music/a%20b%23%E3%81%82.wav"), "Range: bytes=100-199\r\n");
  EXPECT_EQ(a.status_line, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(a.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"accept-ranges", "bytes"},
                           {"cache-control", "no-store"},
                           {"content-type", "audio/wav"},
                           {"content-range", "bytes 100-199/10240"},
                           {"content-length", "100"},
                           {"Connection", "close"}}));
  EXPECT_EQ(a.body, testsvc::pattern_bytes(200).substr(100));
  EXPECT_TRUE(a.closed);

  auto seen = svc_.log().requests_to("/api/view");
  ASSERT_EQ(seen.size(), 1u);
  // The remote path loses its leading "/" on the way, as every media path does.
  EXPECT_EQ(seen[0].query, "path=home%2Fm1%2Fmusic%2Fa%20b%23%E3%81%82.wav");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(seen[0].header("Range"), "bytes=100-199");
  EXPECT_THAT(svc_.log().violations(), IsEmpty());
}

struct EdgeCase {
  const char* name;
  std::string request;  // with {T} for the token
  int status;
  std::string body;  // expected exactly, when not empty
  std::string content_length;
};

TEST_F(MediaServerTest, RefusalsAnswerTheirTextWithItsLength) {
  start();
  const std::string t = server_->token();
  const std::vector<EdgeCase> cases = {
      {"HEAD", "HEAD /" + t + "/home/m1/big.bin HTTP/1.1\r\n\r\n", 405, "GET のみ対応しています",
       "31"},
      {"lower-case get", "get /" + t + "/home/m1/big.bin HTTP/1.1\r\n\r\n", 405,
       "GET のみ対応しています", "31"},
      {"no method at all", "\r\n\r\n", 405, "GET のみ対応しています", "31"},
      {"a wrong token", "GET /" + std::string(t.size(), 'a') + "/home/m1/big.bin HTTP/1.1\r\n\r\n",
       403, "forbidden", "9"},
      {"the token's first half", "GET /" + t.substr(0, t.size() / 2) + " HTTP/1.1\r\n\r\n", 403,
       "forbidden", "9"},
      {"no token", "GET /home/m1/big.bin HTTP/1.1\r\n\r\n", 403, "forbidden", "9"},
      {"the token without its slash", "GET " + t + " HTTP/1.1\r\n\r\n", 403, "forbidden", "9"},
      {"a token in another case",
       "GET /" +
           [&] {
             std::string u = t;
             for (char& c : u) c = char(std::toupper(c));
             return u;
           }() +
           "/home/m1/big.bin HTTP/1.1\r\n\r\n",
       403, "forbidden", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = exchange(c.request);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.header("Content-Length"), c.content_length);
    EXPECT_EQ(a.header("Connection"), "close");
    EXPECT_EQ(a.body, c.body);
    EXPECT_TRUE(a.closed);
  }
  EXPECT_THAT(svc_.log().requests(), IsEmpty());
}

struct ProxyCase {
  const char* name;
  std::string target;   // after the token
  std::string headers;  // request header lines
  std::string sent_target;
  std::optional<std::string> sent_range;
  int status;
};

TEST_F(MediaServerTest, PathQueryAndRangeReachTheServiceAsTheyShould) {
  start();
  const std::vector<ProxyCase> cases = {
      {"no range: the first piece", "/home/m1/big.bin", "", "/api/view?path=home%2Fm1%2Fbig.bin",
       "bytes=0-4194303", 206},
      {"an open range is bounded", "/home/m1/big.bin", "Range: bytes=100-99999999\r\n",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=100-4194403", 206},
      {"any letter case and blanks", "/home/m1/big.bin", "range: BYTES= 5 - 10\r\n",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=5-10", 206},
      {"the first of a list", "/home/m1/big.bin", "Range: bytes=0-100,200-300\r\n",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=0-100", 206},
      {"a suffix", "/home/m1/big.bin", "Range: bytes=-500\r\n",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=-500", 206},
      {"another unit", "/home/m1/big.bin", "Range: items=0-5\r\n",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=0-4194303", 206},
      {"the later of two range lines", "/home/m1/big.bin",
       "Range: bytes=1-2\r\nrange: bytes=3-4\r\nRANGE: bytes=5-6\r\n",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=3-4", 206},
      {"leading slashes go, escapes are decoded", "///home%2Fm1%2fbig.bin?ep=view", "",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=0-4194303", 206},
      {"the token followed directly by characters", "home/m1/big.bin", "",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=0-4194303", 206},
      {"the token alone: the root folder", "", "", "/api/view?path=", "bytes=0-4194303", 400},
      // Of unknown length and longer than one piece: it goes on with the next ranges.
      {"the converted stream", "/home/m1/big.bin?ep=video&stamp=x", "",
       "/api/video?path=home%2Fm1%2Fbig.bin", "bytes=0-4194303", 200},
      {"the later endpoint wins", "/home/m1/big.bin?ep=video&ep=view", "",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=0-4194303", 206},
      {"VIDEO is not video", "/home/m1/big.bin?ep=VIDEO", "", "/api/view?path=home%2Fm1%2Fbig.bin",
       "bytes=0-4194303", 206},
      {"a blank before video", "/home/m1/big.bin?ep=%20video", "",
       "/api/view?path=home%2Fm1%2Fbig.bin", "bytes=0-4194303", 206},
      {"an empty endpoint word", "/home/m1/big.bin?ep", "", "/api/view?path=home%2Fm1%2Fbig.bin",
       "bytes=0-4194303", 206},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.log().clear();
    Answer a = get("/" + server_->token() + c.target, c.headers);
    EXPECT_EQ(a.status, c.status);
    auto seen = svc_.log().requests();
    ASSERT_EQ(seen.size(), c.status == 200 ? 3u : 1u);
    EXPECT_EQ(seen[0].target(), c.sent_target);
    EXPECT_EQ(seen[0].header("Range"), c.sent_range);
  }
  EXPECT_THAT(svc_.log().violations(), IsEmpty());
}

TEST_F(MediaServerTest, TheAnswerTellsTheRangeAndTheTotalAsTheServiceKnowsThem) {
  start();
  const std::string pattern = testsvc::pattern_bytes(10 * 1024 * 1024);
  {
    Answer a = get(address("home/m1/big.bin"));
    EXPECT_EQ(a.header("content-range"), "bytes 0-4194303/10485760");
    EXPECT_EQ(a.body, pattern.substr(0, 4194304));
  }
  {
    Answer a = get(address("home/m1/big.bin"), "Range: bytes=-500\r\n");
    EXPECT_EQ(a.header("content-range"), "bytes 10485260-10485759/10485760");
    EXPECT_EQ(a.body, pattern.substr(10485260));
  }
  {
    // The converted stream knows no length: the piece does not pass for the whole.
    Answer a = get(address("home/m1/big.bin", "ep=video"), "Range: bytes=4194304-\r\n");
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.header("content-range"), "bytes 4194304-8388607/*");
    EXPECT_EQ(a.header("content-length"), "4194304");
    EXPECT_EQ(a.body, pattern.substr(4194304, 4194304));
  }
  {
    // The converted stream ended short of the range asked: its total is known then.
    const std::string wav = "home/m1/music/a%20b%23%E3%81%82.wav";
    Answer whole = get(address(wav, "ep=video"));
    EXPECT_EQ(whole.status, 206);
    EXPECT_EQ(whole.header("content-range"), "bytes 0-10239/10240");
    EXPECT_EQ(whole.header("content-length"), "10240");
    EXPECT_EQ(whole.body, testsvc::pattern_bytes(10240));
    Answer last = get(address("home/m1/big.bin", "ep=video"), "Range: bytes=8388608-\r\n");
    EXPECT_EQ(last.header("content-range"), "bytes 8388608-10485759/10485760");
    EXPECT_EQ(last.body, pattern.substr(8388608));
    // All that was asked came: there may be more.
    Answer part = get(address(wav, "ep=video"), "Range: bytes=0-99\r\n");
    EXPECT_EQ(part.header("content-range"), "bytes 0-99/*");
  }
  {
    // A range that ends at 2^64 - 1 announces no more than the bytes that came.
    svc_.faults().add({.path = "/api/view",
                       .status = 206,
                       .body = "fifteen bytes!!",
                       .content_type = "audio/wav",
                       .headers = {{"Content-Range", "bytes 0-18446744073709551615/5000"}}});
    Answer a = get(address("home/m1/big.bin"));
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.header("content-range"), "bytes 0-14/5000");
    EXPECT_EQ(a.header("content-length"), "15");
    EXPECT_EQ(a.body, "fifteen bytes!!");
  }
  {
    Answer a = get(address("home/m1/big.bin"), "Range: bytes=20000000-\r\n");
    EXPECT_EQ(a.status_line, "HTTP/1.1 416 Range Not Satisfiable");
    EXPECT_EQ(a.header("content-length"), std::nullopt);
    EXPECT_EQ(a.header("accept-ranges"), std::nullopt);
  }
  {
    Answer a = get(address("home/m1/missing.wav"));
    EXPECT_EQ(a.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(a.header("content-type"), "application/json");
    EXPECT_EQ(a.header("content-length"), std::nullopt);
    EXPECT_EQ(a.header("accept-ranges"), std::nullopt);
    EXPECT_EQ(a.body, R"({"error":"ファイルが見つかりません"})");
    EXPECT_TRUE(a.closed);
  }
  // A reply of neither range nor length ended within the bound: its length is the total.
  svc_.faults().add({.path = "/api/view", .status = 200, .body = "short", .no_length = true});
  EXPECT_EQ(get(address("home/m1/big.bin")).header("content-range"), "bytes 0-4/5");
  svc_.faults().add({.path = "/api/view", .status = 200, .body = ""});
  {
    Answer a = get(address("home/m1/big.bin"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-length"), "0");
    EXPECT_EQ(a.header("content-range"), std::nullopt);
  }
  EXPECT_THAT(svc_.log().violations(), IsEmpty());
}

// A stream whose length the service does not know goes through whole when asked from its start:
// announced as a piece of unknown total, the media element would stop at the piece's end.
TEST_F(MediaServerTest, AStreamOfUnknownLengthFromItsStartGoesThroughWholeAndChunked) {
  start();
  const std::string pattern = testsvc::pattern_bytes(10 * 1024 * 1024);
  struct Case {
    const char* name;
    std::string query, range;
  } cases[] = {
      // The converted stream keeps to the asked ranges: one after the other until the end.
      {"ranges", "ep=video", ""},
      {"ranges from 0", "ep=video", "Range: bytes=0-\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc_.log().clear();
    Answer a = get(address("home/m1/big.bin", c.query), c.range);
    std::vector<std::string> ranges;
    for (const auto& r : svc_.log().requests()) ranges.push_back(r.header("Range").value_or(""));
    EXPECT_THAT(ranges, ::testing::ElementsAre("bytes=0-4194303", "bytes=4194304-8388607",
                                               "bytes=8388608-12582911"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("transfer-encoding"), "chunked");
    EXPECT_EQ(a.header("content-length"), std::nullopt);
    EXPECT_EQ(a.header("content-range"), std::nullopt);
    EXPECT_EQ(a.header("accept-ranges"), std::nullopt);
    bool whole = false;
    const std::string body = dechunk(a.body, whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(body.size(), pattern.size());
    EXPECT_TRUE(body == pattern);
  }
  // A service that sends everything in one reply of no length: its rest follows the first piece.
  svc_.faults().add({.path = "/api/view",
                     .status = 200,
                     .body = std::string(5 << 20, 'v'),
                     .content_type = "audio/\xe9",
                     .no_length = true});
  {
    Answer a = get(address("home/m1/big.bin"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), std::nullopt);  // a byte above 126
    bool whole = false;
    EXPECT_EQ(dechunk(a.body, whole), std::string(5 << 20, 'v'));
    EXPECT_TRUE(whole);
  }
  // Broken off after the first piece went out: the answer ends without its last chunk.
  svc_.faults().add({.path = "/api/view",
                     .status = 200,
                     .body = std::string(6 << 20, 'w'),
                     .cut_after = 5 << 20,
                     .no_length = true});
  {
    Answer a = get(address("home/m1/big.bin"));
    EXPECT_EQ(a.status, 200);
    bool whole = true;
    EXPECT_LE(dechunk(a.body, whole).size(), size_t(5 << 20));
    EXPECT_FALSE(whole);
  }
  // Asked from further on, it stays one piece of unknown total.
  Answer later = get(address("home/m1/big.bin", "ep=video"), "Range: bytes=4194304-\r\n");
  EXPECT_EQ(later.header("content-range"), "bytes 4194304-8388607/*");
}

TEST_F(MediaServerTest, FailuresOfTheSessionOrTheServiceAnswer502WithTheirText) {
  start();
  // A reply that breaks off is an error, never a short body passed as the whole.
  svc_.faults().add({.path = "/api/view", .cut_after = 1000});
  Answer cut = get(address("home/m1/big.bin"));
  EXPECT_EQ(cut.status_line, "HTTP/1.1 502 Bad Gateway");
  EXPECT_FALSE(cut.body.empty());
  EXPECT_EQ(cut.header("Content-Length"), std::to_string(cut.body.size()));

  svc_.faults().add({.path = "/api/video", .cut_after = 1000});
  EXPECT_EQ(get(address("home/m1/big.bin", "ep=video")).status, 502);

  // A service that cannot be reached: the HTTP client's description.
  const uint16_t closed_port = test::bind_loopback().port;
  auto away = service::build_http_client("http://127.0.0.1:" + std::to_string(closed_port),
                                         {service::Credential::Kind::BearerToken, token_});
  ASSERT_TRUE(away.ok());
  service::store_session(state_, *away);
  Answer unreachable = get(address("home/m1/big.bin"));
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_THAT(unreachable.body, HasSubstr("onnect"));

  // Nobody signed in.
  state_.session_slot.take();
  Answer signed_out = get(address("home/m1/big.bin"));
  EXPECT_EQ(signed_out.status, 502);
  EXPECT_EQ(signed_out.body, "未接続です。ログインしてください");
}

TEST_F(MediaServerTest, OneRequestPerConnectionHowEverItsHeadEnds) {
  start();
  {
    // Headers ended by the end of the stream instead of an empty line.
    Answer a =
        exchange("GET " + address("home/m1/big.bin") + " HTTP/1.1\r\nRange: bytes=0-9", true);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, testsvc::pattern_bytes(10));
  }
  {
    svc_.log().clear();
    // A second request on the same connection is never read.
    const std::string one =
        "GET " + address("home/m1/big.bin") + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n";
    RawClient c(server_->port());
    c.send(one + one);
    std::string raw = c.read_all();
    EXPECT_TRUE(c.closed);
    EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << raw;
    EXPECT_EQ(parse_answer(raw).body, testsvc::pattern_bytes(10));
    EXPECT_EQ(svc_.log().requests().size(), 1u);
  }
  {
    // An empty stream and a request line that is not UTF-8 end without an answer.
    Answer a = exchange("", true);
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(a.status, 0);
    RawClient c(server_->port());
    c.send("GET /\xff HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.read_all(), "");
    EXPECT_TRUE(c.closed);
  }
}

TEST_F(MediaServerTest, OverLongLinesAndHeadsAreRefusedAndTheServerGoesOn) {
  start();
  const std::string good = "GET " + address("home/m1/big.bin") + " HTTP/1.1\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"},
      {"header line", good + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n"},
      {"whole head",
       [&] {
         std::string r = good;
         for (int i = 0; i < 80; ++i)
           r += "X-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
         return r + "\r\n";
       }()},
      {"a line that never ends", "GET /" + std::string(200000, 'a')},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    RawClient c(server_->port());
    c.send(request);
    Answer a = parse_answer(c.read_all());
    EXPECT_EQ(a.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_TRUE(c.closed);
  }
  EXPECT_THAT(svc_.log().requests(), IsEmpty());
  EXPECT_EQ(get(address("home/m1/big.bin"), "Range: bytes=0-0\r\n").status, 206);
}

TEST_F(MediaServerTest, AClientThatSendsNothingOrTooSlowlyIsDroppedAfterTheTimeOut) {
  start({.head_timeout = 300ms});
  {
    RawClient silent(server_->port());
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.read_all(10), "");
    EXPECT_TRUE(silent.closed);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 250ms);
  }
  {
    // The time-out holds for the whole head, not for each byte.
    RawClient slow(server_->port());
    const std::string request = "GET " + address("home/m1/big.bin") + " HTTP/1.1\r\n\r\n";
    bool dropped = false;
    for (char c : request) {
      if (!slow.send(std::string_view(&c, 1)) || slow.readable_within(40)) {
        dropped = true;
        break;
      }
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(slow.read_all(10), "");
  }
  EXPECT_THAT(svc_.log().requests(), IsEmpty());
  EXPECT_TRUE(eventually([] { return connection_threads() == 0; }));
}

TEST_F(MediaServerTest, AtMost64AdmittedRequestsAreServedAtOnceAndTheNextWaitsItsTurn) {
  start();
  std::promise<void> release;
  svc_.faults().add({.path = "/api/view",
                     .hold = [held = release.get_future().share()] { held.wait(); },
                     .times = testsvc::Fault::kAlways});
  const std::string request =
      "GET " + address("home/m1/big.bin") + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> served;
  for (int i = 0; i < 64; ++i) {
    served.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(served.back()->send(request));
  }
  ASSERT_TRUE(eventually([] { return connection_threads() == 64; })) << connection_threads();

  RawClient next(server_->port());
  ASSERT_TRUE(next.send(request));
  // A refusal takes no place: it is answered while all of them are taken.
  EXPECT_EQ(get("/wrong").status, 403);
  EXPECT_FALSE(next.readable_within(300));
  EXPECT_EQ(connection_threads(), 64u);

  release.set_value();
  for (auto& c : served) EXPECT_EQ(parse_answer(c->read_all()).status, 206);
  EXPECT_EQ(parse_answer(next.read_all()).status, 206);
  served.clear();
  EXPECT_TRUE(eventually([] { return connection_threads() == 0; }));
}

TEST_F(MediaServerTest, OneServingThreadAnswersRequestAfterRequestAndEndsOnceIdle) {
  start({.idle_thread_timeout = 1s});
  std::set<std::string> serving;
  for (int i = 0; i < 5; ++i) {
    Answer a = get(address("home/m1/big.bin"), "Range: bytes=" + std::to_string(i) + "-9\r\n");
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, testsvc::pattern_bytes(10).substr(i));
    // The thread that answered waits for the next request.
    std::this_thread::sleep_for(50ms);
    const auto now = thread_ids("media-conn");
    EXPECT_EQ(now.size(), 1u) << i;
    serving.insert(now.begin(), now.end());
  }
  EXPECT_EQ(serving.size(), 1u) << "a request had a thread of its own";
  EXPECT_TRUE(eventually([] { return connection_threads() == 0; }));
}

TEST_F(MediaServerTest, HundredsOfSilentOrSlowClientsDelayNoAdmittedRequest) {
  start();
  std::vector<std::unique_ptr<RawClient>> silent, slow;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(slow.back()->send("GET /"));
  }
  // The slow ones go on a byte at a time with a line that never ends.
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->send("a");
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(300ms);  // time for the server to take them all in

  const auto begun = std::chrono::steady_clock::now();
  Answer a = get(address("home/m1/big.bin"), "Range: bytes=0-9\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, testsvc::pattern_bytes(10));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  // The server's threads: the accept thread, and at most the one that served the request.
  EXPECT_LE(threads_named("media-"), 2u);
  done = true;
  trickle.join();
  silent.clear();
  slow.clear();
  EXPECT_TRUE(eventually([] { return connection_threads() == 0; }));
}

TEST_F(MediaServerTest, BeyondItsBoundTheOldestUnfinishedHeadIsDropped) {
  start({.max_pending = 8});
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(silent.back()->send("GET /"));
  }
  // The first twelve are pushed out without an answer, the last eight are still read.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(silent[i]->read_all(10), "") << i;
    EXPECT_TRUE(silent[i]->closed) << i;
  }
  for (int i = 12; i < 20; ++i) EXPECT_FALSE(silent[i]->readable_within(i == 12 ? 300 : 0)) << i;
  // A new one pushes out the oldest of them, and the rest of a head still read is answered.
  EXPECT_EQ(get(address("home/m1/big.bin"), "Range: bytes=0-0\r\n").status, 206);
  EXPECT_TRUE(silent[12]->readable_within(5000));
  ASSERT_TRUE(silent[19]->send("wrong HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(parse_answer(silent[19]->read_all()).status, 403);
}

TEST_F(MediaServerTest, AClientThatNeverReadsItsAnswerLosesItsPlaceAfterTheSendTimeOut) {
  start({.max_connections = 1, .send_timeout = 300ms});
  RawClient stalled;
  // A small receive buffer keeps the window small: the answer cannot all wait in the buffers.
  const int small = 4096;
  ASSERT_EQ(::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_TRUE(stalled.connect(server_->port()));
  // The converted stream goes through whole: 10 MiB.
  ASSERT_TRUE(stalled.send("GET " + address("home/m1/big.bin", "ep=video") + " HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([] { return connection_threads() == 1; }));

  // Its one place comes free, and the next request is answered.
  EXPECT_TRUE(eventually([] { return connection_threads() == 0; }));
  EXPECT_EQ(get(address("home/m1/big.bin"), "Range: bytes=0-0\r\n").status, 206);
  // What had gone out before the time-out, then the end.
  const std::string raw = stalled.read_all();
  EXPECT_TRUE(stalled.closed);
  EXPECT_LT(raw.size(), size_t(10 << 20));
}

// The lowest file descriptor that is free now: with the limit there, no new one can be made.
int lowest_free_fd() {
  int fd = ::dup(0);
  ::close(fd);
  return fd;
}

TEST_F(MediaServerTest, AnAcceptThatFailsForWantOfDescriptorsIsTriedAgain) {
  start();
  RawClient waiting;  // made before the limit, connected after it
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  {
    rlimit tight = old;
    tight.rlim_cur = rlim_t(lowest_free_fd());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  RawClient during(server_->port());  // no descriptor for it: it cannot even be made
  EXPECT_FALSE(during.connected());
  ASSERT_TRUE(waiting.connect(server_->port()));
  waiting.send("GET /wrong HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(waiting.readable_within(300));  // the server cannot take it now
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(parse_answer(waiting.read_all()).status, 403);
  EXPECT_EQ(get("/wrong").status, 403);
}

// Each application has a server of its own, which serves that application's session, answers
// the same address while it runs, and goes with the application's state.
TEST_F(MediaServerTest, EveryApplicationServesItsOwnSessionUntilItsStateGoes) {
  auto context = std::make_shared<const AppContext>();
  auto signed_in = std::make_shared<service::AppState>();
  service::store_session(*signed_in, *service::current_session(state_));
  AppHandle first(nullptr, context, signed_in);
  AppHandle second(nullptr, context, std::make_shared<service::AppState>());

  auto first_url = previews::start_media_server(first);
  auto second_url = previews::start_media_server(second);
  ASSERT_TRUE(first_url.ok()) << first_url.error();
  ASSERT_TRUE(second_url.ok()) << second_url.error();
  EXPECT_NE(*first_url, *second_url);
  auto again = previews::start_media_server(first);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *first_url);

  // "http://127.0.0.1:<port>/<token>": the port, and the token's part of a media address.
  struct Base {
    uint16_t port;
    std::string token_path;
  };
  auto split = [](const std::string& url) {
    const std::string rest = url.substr(std::string_view("http://127.0.0.1:").size());
    const size_t slash = rest.find('/');
    return Base{static_cast<uint16_t>(std::stoi(rest.substr(0, slash))), rest.substr(slash)};
  };
  auto fetch = [](const Base& base) {
    RawClient c(base.port);
    c.send("GET " + base.token_path +
           "/home/m1/big.bin?ep=view&stamp=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Range: bytes=0-9\r\n\r\n");
    return parse_answer(c.read_all());
  };
  EXPECT_EQ(fetch(split(*first_url)).status, 206);
  const Base other = split(*second_url);
  Answer refused = fetch(other);
  EXPECT_EQ(refused.status, 502);
  EXPECT_THAT(refused.body, HasSubstr("未接続です"));

  // Its last serving thread lets go of the listening socket a moment after the stop.
  second = AppHandle(nullptr, context, std::make_shared<service::AppState>());
  EXPECT_TRUE(eventually([&] { return !RawClient(other.port).connected(); }))
      << "the server went with its state";
}

TEST(MediaServerStart, APortInUseIsTheCause) {
  const test::LoopbackSocket taken = test::bind_loopback(1);
  ASSERT_TRUE(taken.fd);
  auto started = previews::MediaServer::start([] { return Result<service::ApiClient>(fail("x")); },
                                              {.port = taken.port});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Address already in use");
}

}  // namespace
}  // namespace cv
