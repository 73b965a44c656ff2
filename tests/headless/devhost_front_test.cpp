// The development host's HTTP front from outside: bursts of calls, bodies refused before they
// are read, Host names other than its own loopback ones, and what it compresses.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "config/context.hpp"
#include "os/unique_fd.hpp"
#include "shells/headless/loopback_http.hpp"
#include "support/devhost.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

int port_of(const DevHost& host) {
  return std::stoi(host.origin().substr(host.origin().rfind(':') + 1));
}

// One connection spoken to byte by byte.
class RawConnection {
 public:
  // connected_ is true only when fd_ tests true and the loopback connect to `port` succeeds, so
  // tests check connected() before sending anything.
  explicit RawConnection(int port) : fd_(tcp_socket()) {
    connected_ = fd_ && connect_loopback(fd_.get(), static_cast<uint16_t>(port));
  }
  bool connected() const { return connected_; }

  bool send(std::string_view bytes) { return send_all(fd_.get(), bytes); }

  // What arrives within `seconds`, up to the end of the head and `body` bytes after it (or
  // until the peer closes).
  std::string receive(int seconds, size_t body = 0) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      // The answer counts as complete once the blank line ending the head has arrived and at least
      // `body` further bytes follow it. Bytes already read beyond that point are returned as well.
      size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos && got.size() >= head + 4 + body) return got;
      // The time left is worked out again on each round, so many partial reads together still stay
      // within `seconds`.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return got;
      pollfd p{fd_.get(), POLLIN, 0};
      // A timeout or a poll failure returns whatever has arrived so far, possibly nothing. The
      // caller's status check then fails rather than hanging.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
      char buf[4096];
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      // Zero means the peer closed and a negative value is a receive error. Either way the read
      // ends with what is already held.
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  os::UniqueFd fd_;
  bool connected_ = false;
};

// Everything before the first CRLF. With no CRLF, find gives npos and substr takes the whole
// string, so an empty answer gives "".
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(DevHostFront, TwoHundredCallsAtOnceAllGetTheirAnswer) {
  TempHome home;
  DevHost host(home.environment());
  // A settings record of about 256 KB, so that every answer takes a while to send.
  const std::string long_address = "https://" + std::string(256 * 1024, 'a') + ".example";
  // The long address is saved first, so every settings_get below must carry about 256 KB back, and
  // answers overlap while being sent.
  json saved = host.invoke("settings_save", {{"settings", {{"serverUrl", long_address}}}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump().substr(0, 200);

  constexpr int kCalls = 200;
  std::atomic<int> answered{0};
  // Each caller writes only its own slot, so no lock is needed. An empty slot means success, and
  // the loop at the end names each failed call by index.
  std::vector<std::string> failures(kCalls);
  // Each thread builds its client before waiting here. The barrier releases all 200 only when
  // every one has arrived, so the posts start together.
  std::barrier start(kCalls);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      httplib::Client client(host.origin());
      // Generous timeouts, so that slowness under the burst is not counted as a lost answer.
      client.set_connection_timeout(30, 0);
      client.set_read_timeout(60, 0);
      start.arrive_and_wait();
      auto res = client.Post("/invoke", {{"Authorization", "Bearer " + host.token()}},
                             R"({"cmd":"settings_get","args":{}})", "application/json");
      if (!res) {
        failures[i] = httplib::to_string(res.error());
        return;
      }
      json body = parse_json(res->body);
      // The whole long address must come back, so an answer cut short counts as a failure just
      // like a wrong status.
      if (res->status == 200 && body.contains("ok") && body["ok"]["serverUrl"] == long_address)
        ++answered;
      else
        failures[i] = "status " + std::to_string(res->status);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), kCalls);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(failures[i], "") << "call " << i;
}

// `length` goes into Content-Length, and `status` is the whole expected status line. `name` gives
// both the test name and the printed form.
struct UnreadBodyCase {
  const char* name;
  const char* headers;  // beside Host and Content-Length, each ended by CRLF
  size_t length;
  const char* status;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const UnreadBodyCase& c, std::ostream* os) { *os << c.name; }

class DevHostUnreadBody : public ::testing::TestWithParam<UnreadBodyCase> {};

// The head alone is sent, announcing a body far larger than anything the host should hold: the
// refusal must come back while the body is still unsent.
TEST_P(DevHostUnreadBody, IsRefusedBeforeTheBodyIsSent) {
  TempHome home;
  DevHost host(home.environment());
  const int port = port_of(host);
  RawConnection c(port);
  ASSERT_TRUE(c.connected());
  std::string headers = GetParam().headers;
  // The "<token>" placeholder, 7 characters long, is replaced by the host's real token. Cases
  // without it are sent with no valid credential.
  if (auto at = headers.find("<token>"); at != std::string::npos)
    headers.replace(at, 7, host.token());
  // Only the head goes out, ended by its blank line. No byte of the announced body is ever
  // written.
  ASSERT_TRUE(c.send("POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(GetParam().length) + "\r\n" + headers + "\r\n"));
  // With body left at 0, this returns as soon as the answer's head is in, without waiting for the
  // connection to close.
  std::string answer = c.receive(20);
  EXPECT_EQ(status_line(answer), GetParam().status) << answer;
  // No interim 100 Continue may come, even to the cases that sent Expect: 100-continue, since that
  // would invite the unsent body.
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
  // The host must close the connection, so that the body it never read is not taken as the start
  // of a next request.
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  // The host is still there for the next call.
  EXPECT_EQ(host.invoke("plugin:app|name"), (json{{"ok", "CINDERVALE"}}));
}

// size_t{400} << 20 is 400 MiB. Without a valid token the answer is 403 whatever the size. With
// the token, one byte over headless::kMaxRequestBody gives 413, with or without Expect.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevHostUnreadBody,
    ::testing::Values(UnreadBodyCase{"NoToken", "", size_t{400} << 20, "HTTP/1.1 403 Forbidden"},
                      UnreadBodyCase{"WrongToken", "Authorization: Bearer nope\r\n",
                                     size_t{400} << 20, "HTTP/1.1 403 Forbidden"},
                      UnreadBodyCase{"NoTokenWaitingToContinue", "Expect: 100-continue\r\n",
                                     size_t{400} << 20, "HTTP/1.1 403 Forbidden"},
                      UnreadBodyCase{"AboveTheBound", "Authorization: Bearer <token>\r\n",
                                     headless::kMaxRequestBody + 1,
                                     "HTTP/1.1 413 Payload Too Large"},
                      UnreadBodyCase{"AboveTheBoundWaitingToContinue",
                                     "Authorization: Bearer <token>\r\nExpect: 100-continue\r\n",
                                     headless::kMaxRequestBody + 1,
                                     "HTTP/1.1 413 Payload Too Large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevHostFront, AChunkedBodyIsReadOnlyUpToTheBound) {
  TempHome home;
  DevHost host(home.environment());
  const int port = port_of(host);
  RawConnection c(port);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send("POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nAuthorization: Bearer " + host.token() +
                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // 1 MiB pieces until the host stops reading; it must answer before 65 of them are through.
  const std::string piece(size_t{1} << 20, ' ');
  char size_line[32];
  // %zx writes the chunk size in hex, so a 1 MiB piece gets the size line "100000\r\n".
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  int sent = 0;
  while (sent < 80 && c.send(std::string(size_line) + piece + "\r\n")) ++sent;
  std::string answer = c.receive(20);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 413 Payload Too Large") << answer.substr(0, 300);
  // `sent` counts pieces whose send succeeded. At least 64 pieces, 64 MiB, must have gone out
  // before the host cut the connection, so the host did not stop reading early.
  EXPECT_GE(sent, 64);
}

TEST(DevHostFront, OtherHostNamesGetNothingNotEvenThePage) {
  TempHome home;
  DevHost host(home.environment());
  const std::string port = std::to_string(port_of(host));
  // The neighbouring port, wrapping to 1 when the host's own port is 65535, so the string never
  // names port 65536.
  const std::string other_port = std::to_string(port_of(host) == 65535 ? 1 : port_of(host) + 1);
  // Near misses of the host's own names: the port missing, another port, its own name as a prefix
  // or inside a longer name, another loopback address, the IPv6 loopback, and the port with an
  // extra digit.
  const std::vector<std::string> others = {"evil.example:" + port,
                                           "127.0.0.1",
                                           "localhost",
                                           "127.0.0.1:" + other_port,
                                           "localhost.evil.example:" + port,
                                           "127.0.0.2:" + port,
                                           "[::1]:" + port,
                                           "x127.0.0.1:" + port,
                                           "127.0.0.1:" + port + "0"};
  for (const std::string& name : others) {
    SCOPED_TRACE(name);
    httplib::Client client(host.origin());
    // The event stream is asked for with the valid token, so a 421 there comes from the Host
    // alone.
    for (const std::string& path :
         {std::string("/"), std::string("/index.html"), "/events?token=" + host.token()}) {
      auto res = client.Get(path.c_str(), {{"Host", name}});
      ASSERT_TRUE(res) << path;
      // 421 with an empty body, so not even the page's HTML leaks to a foreign Host.
      EXPECT_EQ(res->status, 421) << path;
      EXPECT_EQ(res->body, "") << path;
    }
    auto call =
        client.Post("/invoke", {{"Host", name}, {"Authorization", "Bearer " + host.token()}},
                    R"({"cmd":"plugin:app|name","args":{}})", "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 421);
    EXPECT_EQ(call->body, "");
  }
  // A head without any Host.
  RawConnection c(port_of(host));
  ASSERT_TRUE(c.connected());
  // A head with no Host line at all is also refused with 421.
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n\r\n"));
  std::string answer = c.receive(10);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 421 Misdirected Request") << answer;

  // Its own names, in any letter case for the name.
  const std::vector<std::string> own = {"127.0.0.1:" + port, "localhost:" + port,
                                        "LocalHost:" + port};
  for (const std::string& name : own) {
    SCOPED_TRACE(name);
    httplib::Client client(host.origin());
    auto page = client.Get("/", {{"Host", name}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>CINDERVALE</title>"), std::string::npos);
  }
}

TEST(DevHostFront, AnswersAreSentUncompressedEvenToClientsThatAcceptCompression) {
  TempHome home;
  DevHost host(home.environment());
  httplib::Client client(host.origin());
  // Without automatic decompression, the Content-Encoding header and the body are seen exactly as
  // the host sent them.
  client.set_decompress(false);
  const httplib::Headers accepting = {{"Accept-Encoding", "gzip, deflate, br"},
                                      {"Authorization", "Bearer " + host.token()}};
  auto call =
      client.Post("/invoke", accepting, R"({"cmd":"settings_get","args":{}})", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  EXPECT_FALSE(call->has_header("Content-Encoding")) << call->get_header_value("Content-Encoding");
  EXPECT_TRUE(parse_json(call->body).contains("ok")) << call->body.substr(0, 100);

  // "{}" names no command, so it is a 400. Error answers must be sent uncompressed too.
  auto error = client.Post("/invoke", accepting, "{}", "application/json");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 400);
  EXPECT_FALSE(error->has_header("Content-Encoding"));

  // The document carries the bridge, so it is never the embedded form: sent as it is.
  auto page = client.Get("/", accepting);
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->has_header("Content-Encoding"));
  EXPECT_NE(page->body.find("<title>CINDERVALE</title>"), std::string::npos);
}

struct EncodingCase {
  const char* accept_encoding;  // nullptr: no header
  bool brotli;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << (c.accept_encoding ? c.accept_encoding : "(no Accept-Encoding)");
}

class DevHostPageFiles : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(DevHostPageFiles, AreSentInTheirEmbeddedBrotliToClientsThatTakeIt) {
  TempHome home;
  DevHost host(home.environment());
  httplib::Client client(host.origin());
  client.set_decompress(false);
  // The built context lists each page file with its path, MIME type and embedded compressed bytes.
  // These are the expected values the loop compares against.
  const AppContext context = build_context();
  httplib::Headers headers;
  if (GetParam().accept_encoding) headers.emplace("Accept-Encoding", GetParam().accept_encoding);
  for (const PageAsset& asset : context.assets.files) {
    // The document is left out here because it is served with the bridge, checked in the test
    // above.
    if (asset.path == "/index.html") continue;
    SCOPED_TRACE(std::string(asset.path));
    auto res = client.Get(std::string(asset.path), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), asset.mime);
    // Vary is expected on both branches, because the same path answers differently depending on
    // Accept-Encoding.
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
    if (GetParam().brotli) {
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "br");
      // The body must equal the embedded compressed bytes exactly, so the host sends them as
      // stored rather than compressing again.
      EXPECT_EQ(res->body, std::string(asset.compressed.begin(), asset.compressed.end()));
    } else {
      EXPECT_FALSE(res->has_header("Content-Encoding"));
      EXPECT_EQ(res->body, read_asset(context, asset.path).value());
    }
  }
}

// "*" counts as taking brotli. "br;q=0, gzip" does not, because the weight of zero on br refuses
// it.
INSTANTIATE_TEST_SUITE_P(Clients, DevHostPageFiles,
                         ::testing::Values(EncodingCase{"gzip, deflate, br", true},
                                           EncodingCase{"br", true}, EncodingCase{"*", true},
                                           EncodingCase{nullptr, false},
                                           EncodingCase{"gzip, deflate", false},
                                           EncodingCase{"br;q=0, gzip", false}));

struct AcceptCase {
  const char* header;
  bool brotli;
};

TEST(AcceptsBrotli, ReadsTheCodingsAndTheirWeights) {
  // Codings are matched without regard to case and only as the exact token "br", so "brotli" does
  // not count. A weight of zero in any spelling refuses, as does a weight that cannot be read. "*"
  // accepts unless it carries weight zero, and a named br with weight zero wins over "*".
  const AcceptCase cases[] = {
      {"", false},           {"br", true},
      {"BR", true},          {"gzip, deflate, br", true},
      {"gzip,br", true},     {"gzip, deflate, br, zstd", true},
      {"br;q=0.5", true},    {"br ; q=1", true},
      {"br;q=0", false},     {"br;q=0.0", false},
      {"br;q=0.000", false}, {"br;q=nonsense", false},
      {"gzip", false},       {"gzip, deflate", false},
      {"brotli", false},     {"*", true},
      {"*;q=0", false},      {"gzip;q=1, *;q=0.1", true},
      {"br;q=0, *", false},  // named with weight 0: not taken, whatever "*" says
      {"identity", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(headless::accepts_brotli(c.header), c.brotli) << '"' << c.header << '"';
}

TEST(IsOwnHost, TakesOnlyTheLoopbackNamesOfItsPort) {
  EXPECT_TRUE(headless::is_own_host("127.0.0.1:8080", 8080));
  EXPECT_TRUE(headless::is_own_host("localhost:8080", 8080));
  EXPECT_TRUE(headless::is_own_host("LOCALHOST:8080", 8080));
  // Each of these is refused: a missing name or port, another port, leading zeros, spaces, a
  // trailing dot, a subdomain, the IPv6 loopback, the short form 127.1, and 0.0.0.0.
  for (const char* host :
       {"", "127.0.0.1", "localhost", ":8080", "127.0.0.1:80", "127.0.0.1:80800", "127.0.0.1:08080",
        "localhost.:8080", "a.localhost:8080", "127.0.0.1 :8080", "127.0.0.1:8080 ",
        "example.com:8080", "[::1]:8080", "127.1:8080", "0.0.0.0:8080"})
    EXPECT_FALSE(headless::is_own_host(host, 8080)) << '"' << host << '"';
}

}  // namespace
}  // namespace cv::test
