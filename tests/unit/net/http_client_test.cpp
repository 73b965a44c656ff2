/*
 * Tests HttpClient against servers on the loopback interface: TestHttpServer routes written with
 * httplib, RawServer connections that write exact bytes and record the request heads they receive,
 * and the test service with its store, log and faults. Each test builds a client with make_client
 * and either sends a request for a whole reply or opens a stream and reads it with read, read_into
 * or read_all. The groups cover replies and forms, bodies without a length or that break off,
 * conflicting lengths, redirects and credentials, TLS, proxies, streaming pace, compression, body
 * bounds, per-host connection shares, time limits, a failing poll and requests refused before
 * sending. Each fixture holds a NoProxyEnv for the whole test, and the proxy test sets its own
 * proxy variables inside scopes of its own.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#ifdef CV_SANITIZED
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

#include <filesystem>
#include <future>
#include <map>

#include "net/connection_shares.hpp"
#include "net/http_transfer.hpp"
#include "service/test_service.hpp"
#include "service/test_tls.hpp"
#include "support/http_test_support.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_folder.hpp"
#include "util/json.hpp"

namespace cv::net {
namespace {

using test::chunked_body;
using test::gzip_of_zeros;
using test::NoProxyEnv;
using test::RawServer;
using test::ScopedEnv;
using test::TestHttpServer;

// Returns nullptr when creation fails, after recording the error as a nonfatal test failure, so
// the failure's text appears next to whatever the test does afterwards.
std::shared_ptr<HttpClient> make_client(ClientOptions options = {}) {
  auto client = HttpClient::create(options);
  EXPECT_TRUE(client.ok()) << (client ? "" : client.error());
  return client ? *client : nullptr;
}

// Leaves the method at the Request default, which the echo reports as GET.
Request get(std::string url, std::vector<Header> headers = {}) {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

// Reads a stream to its end: the body, or the failure.
Result<std::string> read_all(BodyStream& stream) {
  // Each read gives a Result<bool>: an error ends the loop with that error, false means the body
  // has ended, and true means chunk holds the next piece, which is added to the body.
  std::string body, chunk;
  for (;;) {
    auto more = stream.read(chunk);
    if (!more) return std::move(more).take_error();
    if (!*more) return body;
    body += chunk;
  }
}

// Answers every request with its method, headers and body as JSON.
void echo_routes(httplib::Server& s) {
  // A multipart request's body is reported as empty, and each of its parts is listed under "files"
  // by part name, with its content, filename and content type.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    cv::json headers = cv::json::object();
    for (const auto& [k, v] : req.headers) headers[k] = v;
    cv::json files = cv::json::object();
    for (const auto& [k, f] : req.files)
      files[k] = {{"content", f.content}, {"filename", f.filename}, {"type", f.content_type}};
    res.set_content(cv::compact(cv::json{{"method", req.method},
                                         {"path", req.path},
                                         {"headers", headers},
                                         {"body", req.is_multipart_form_data() ? "" : req.body},
                                         {"files", files}}),
                    "application/json");
  };
  // The ".*" pattern matches every path, so every GET and POST is echoed whatever its path.
  s.Get(".*", echo);
  s.Post(".*", echo);
}

// The base fixture for most tests here, holding the NoProxyEnv for the lifetime of each test.
class HttpClientTest : public ::testing::Test {
 protected:
  NoProxyEnv no_proxy_;
};

// --- requests and replies ------------------------------------------------------------------

TEST_F(HttpClientTest, GetAndPostCarryHeadersAndBodies) {
  TestHttpServer server(echo_routes);
  auto client = make_client();

  auto reply = client->send(get(server.url("/a?x=1"), {{"X-Test", "yes"}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("content-type"), "application/json");
  // With no redirect, the effective URL is exactly the URL that was asked for, query included.
  EXPECT_EQ(reply->effective_url, server.url("/a?x=1"));
  auto echoed = parse_json(reply->body);
  EXPECT_EQ(echoed["method"], "GET");
  EXPECT_EQ(echoed["headers"]["X-Test"], "yes");

  Request post;
  post.method = Method::Post;
  post.url = server.url("/json");
  post.body = R"({"a":1})";
  post.content_type = "application/json";
  reply = client->send(post);
  ASSERT_TRUE(reply.ok()) << reply.error();
  echoed = parse_json(reply->body);
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["body"], R"({"a":1})");
  EXPECT_EQ(echoed["headers"]["Content-Type"], "application/json");
  // libcurl may add "Expect: 100-continue" to some POSTs. The client sends none, either here or
  // for the 3 MiB form in the next test.
  EXPECT_FALSE(echoed["headers"].contains("Expect"));

  // A POST without a body sends an empty one, and no content type of the client's own.
  Request bare;
  bare.method = Method::Post;
  bare.url = server.url("/bare");
  reply = client->send(bare);
  ASSERT_TRUE(reply.ok()) << reply.error();
  echoed = parse_json(reply->body);
  // The empty body is still declared, as a Content-Length of "0", rather than sent with no length
  // at all.
  EXPECT_EQ(echoed["headers"]["Content-Length"], "0");
  EXPECT_FALSE(echoed["headers"].contains("Content-Type"));
}

// A 404 is reported by ok() as a success carrying that status and the server's body. Only
// transport failures make the Result fail.
TEST_F(HttpClientTest, AnErrorStatusIsAReplyNotAFailure) {
  TestHttpServer server([](httplib::Server& s) {
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error":"none"})", "application/json");
    });
  });
  auto reply = make_client()->send(get(server.url("/missing")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, R"({"error":"none"})");
}

TEST_F(HttpClientTest, MultipartFormReportsUploadProgress) {
  TestHttpServer server(echo_routes);
  auto client = make_client();
  // 3 MiB plus 17 bytes of lowercase letters, where byte i is 'a' + (i*31)%26. The size is not a
  // whole number of MiB. Letters let the echo return the data as JSON text.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i * 31 % 26);

  Request r;
  r.method = Method::Post;
  r.url = server.url("/upload");
  // The "path" part has neither a filename nor a type. The non-ASCII names check that UTF-8 passes
  // through unchanged in both a value and a filename.
  r.multipart = {{"path", "/フォルダ/a b", std::nullopt, std::nullopt},
                 {"files", big, "写真 1.bin", "application/octet-stream"}};
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  // Records every (sent, total) pair reported during the upload, so that the totals and the order
  // can be checked afterwards.
  r.on_upload_progress = [&](uint64_t sent, uint64_t total) { progress.emplace_back(sent, total); };
  auto reply = client->send(std::move(r));
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto echoed = parse_json(reply->body);
  EXPECT_EQ(echoed["files"]["path"]["content"], "/フォルダ/a b");
  EXPECT_EQ(echoed["files"]["files"]["filename"], "写真 1.bin");
  EXPECT_EQ(echoed["files"]["files"]["type"], "application/octet-stream");
  // The comparison is made inside EXPECT_TRUE, so a failure does not print two 3 MiB strings.
  EXPECT_TRUE(echoed["files"]["files"]["content"].get<std::string>() == big);
  EXPECT_FALSE(echoed["headers"].contains("Expect"));
  EXPECT_TRUE(
      echoed["headers"]["Content-Type"].get<std::string>().starts_with("multipart/form-data"));

  ASSERT_FALSE(progress.empty());
  // The callback's total covers the whole encoded form, boundaries and part headers included, so
  // it is larger than the file part alone.
  EXPECT_GT(progress.back().second, big.size());  // the total counts the form's framing too
  EXPECT_EQ(progress.back().first, progress.back().second);
  // The sent counts never go down from one report to the next, and the last report has sent equal
  // to total.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
}

// Small parts go to libcurl as copies, large ones are read from the request's own text: parts
// on both sides of that line, owned or shared, empty or not, arrive whole and in order.
TEST_F(HttpClientTest, FormPartsOfEverySizeArriveWhole) {
  TestHttpServer server(echo_routes);
  auto client = make_client();
  auto bytes = [](size_t n, int seed) {  // letters: the echo sends them back as JSON text
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = char('a' + (seed + i * 7) % 26);
    return out;
  };
  // The line is 65536 bytes. The at_line case is exactly that size and past_line is one byte more,
  // so these two sit on either side of the line.
  const size_t line = size_t{64} * 1024;
  struct Case {
    const char* name;
    size_t size;
    bool shared;
  };
  const Case cases[] = {{"empty", 0, false},           {"small", 5, false},
                        {"at_line", line, false},      {"past_line", line + 1, false},
                        {"shared_small", 300, true},   {"shared_empty", 0, true},
                        {"shared_big", 3 * line, true}};
  Request r;
  r.method = Method::Post;
  r.url = server.url("/form");
  std::map<std::string, std::string> sent;
  int seed = 0;
  for (const auto& c : cases) {
    std::string data = bytes(c.size, seed++);
    sent[c.name] = data;
    // The data field is left empty in the braces and filled in below: owned parts move their text
    // into data, while shared parts hand a shared_ptr to const text to shared_data.
    MultipartPart part{c.name, {}, std::string(c.name) + ".bin", "application/octet-stream"};
    if (c.shared)
      part.shared_data = std::make_shared<const std::string>(std::move(data));
    else
      part.data = std::move(data);
    r.multipart.push_back(std::move(part));
  }
  auto reply = client->send(std::move(r));
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto echoed = parse_json(reply->body);
  // A Content-Length header means the whole size of the form, with every part, was known before
  // sending, rather than the form being sent chunked.
  EXPECT_TRUE(echoed["headers"].contains("Content-Length"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& f = echoed["files"][c.name];
    ASSERT_TRUE(f.is_object());
    EXPECT_EQ(f["filename"], std::string(c.name) + ".bin");
    EXPECT_EQ(f["type"], "application/octet-stream");
    // Compares the whole content of each part, so a part that was truncated, reordered or mixed
    // with another fails here.
    EXPECT_TRUE(f["content"].get<std::string>() == sent[c.name]);
  }
}

// --- bodies without a length, and bodies that break off -------------------------------------

TEST_F(HttpClientTest, BodiesWithoutLengthArriveWhole) {
  // The reply has neither a length nor chunked encoding, so its body ends only when the server
  // closes the connection.
  RawServer close_delimited([](RawServer::Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    c.write(std::string(100000, 'x'));
  });
  TestHttpServer chunked([](httplib::Server& s) {
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // Writes 10000-byte pieces, each filled with the letter at offset/10000 % 26, and calls done
      // at offset 300000. The piece at offset 290000 is the 29th, and 29 % 26 = 3 gives 'd', which
      // the check at the end of this test expects.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 300000) {
          sink.done();
          return true;
        }
        std::string piece(10000, char('a' + offset / 10000 % 26));
        return sink.write(piece.data(), piece.size());
      });
    });
  });
  auto client = make_client();
  auto reply = client->send(get(close_delimited.url("/")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->body, std::string(100000, 'x'));
  // content_length() is nullopt when the reply declared no length, and never a guess taken from
  // the body that arrived.
  EXPECT_EQ(reply->content_length(), std::nullopt);

  auto stream = client->open(get(chunked.url("/chunked")));
  ASSERT_TRUE(stream.ok()) << stream.error();
  // The head can be read before any of the body has been read.
  EXPECT_EQ((*stream)->head().content_length(), std::nullopt);
  auto body = read_all(**stream);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body->size(), 300000u);
  EXPECT_EQ(body->substr(290000, 3), "ddd");
}

// One reply whose body is shorter than its framing promises. RawServer writes it and then closes
// the connection.
struct BrokenCase {
  const char* name;
  std::string reply;  // written whole, then the connection closes
};
// A parameterized fixture over the broken replies, holding its own NoProxyEnv.
class BrokenBody : public ::testing::TestWithParam<BrokenCase> {
 protected:
  NoProxyEnv no_proxy_;
};

TEST_P(BrokenBody, IsATransportFailureNeverAShortSuccess) {
  RawServer server([&](RawServer::Conn& c) { c.write(GetParam().reply); });
  auto client = make_client();

  auto reply = client->send(get(server.url("/")));
  ASSERT_FALSE(reply.ok()) << "short body taken as a success";
  // The error text must contain "partial", so a cut body is told apart from other failures.
  EXPECT_NE(reply.error().find("partial"), std::string::npos) << reply.error();

  auto stream = client->open(get(server.url("/")));
  // open succeeds once the head has arrived. The missing bytes only show up as a failed read.
  ASSERT_TRUE(stream.ok()) << stream.error();  // the head itself arrived
  EXPECT_EQ((*stream)->head().status, 200);
  auto body = read_all(**stream);
  EXPECT_FALSE(body.ok());

  auto again = client->open(get(server.url("/")));
  ASSERT_TRUE(again.ok()) << again.error();
  std::string whole;
  // read_into with a 1 MiB bound must fail as well, and must not return the 9 or 5 bytes that did
  // arrive as if they were the whole body.
  EXPECT_FALSE((*again)->read_into(whole, 1 << 20).ok()) << "short body taken whole";
}
// ShortContentLength promises 1000 bytes and sends 9. CutChunk announces a chunk of hex 10, that
// is 16 bytes, and sends 3. NoLastChunk ends on a complete chunk but never sends the zero-length
// chunk that closes the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenBody,
    ::testing::Values(
        BrokenCase{"ShortContentLength",
                   "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this"},
        BrokenCase{"CutChunk",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nabc"},
        BrokenCase{"NoLastChunk",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two lengths that differ leave the body's end unknown: the reply is refused whole, read
// whole or streamed, and named as such.
struct LengthsCase {
  const char* name;
  std::string reply;
};
// A parameterized fixture over replies whose Content-Length values disagree, holding its own
// NoProxyEnv.
class DifferingLengths : public ::testing::TestWithParam<LengthsCase> {
 protected:
  NoProxyEnv no_proxy_;
};

TEST_P(DifferingLengths, RefuseTheReply) {
  RawServer server([&](RawServer::Conn& c) { c.write(GetParam().reply); });
  auto client = make_client();
  auto reply = client->send(get(server.url("/")));
  // The message that follows the assertion is only evaluated when the assertion fails, that is
  // when reply is ok, so reading reply->body there is valid.
  ASSERT_FALSE(reply.ok()) << "taken with a body of " << reply->body.size() << " bytes";
  // Both send and open must fail with exactly libcurl's text for CURLE_WEIRD_SERVER_REPLY, then ":
  // ", then kConflictingLength.
  EXPECT_EQ(reply.error(),
            std::string(curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY)) + ": " + kConflictingLength);
  auto stream = client->open(get(server.url("/")));
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error(), reply.error());
}
// The conflict comes either as two headers (7 and 12), as one comma-separated list ("12, 7"), or
// in a 500 reply, where it is refused just the same even though the status is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DifferingLengths,
    ::testing::Values(
        LengthsCase{"TwoHeaders",
                    "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 12\r\n\r\n"
                    "notes: 7 or 12?"},
        LengthsCase{"OneList", "HTTP/1.1 200 OK\r\nContent-Length: 12, 7\r\n\r\nnotes: 7 or 12?"},
        LengthsCase{"InAnErrorReply",
                    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n"
                    "Content-Length: 3\r\n\r\n{}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two Content-Length headers with the same value count as one length, and the 5-byte body is
// taken.
TEST_F(HttpClientTest, TheSameLengthGivenTwiceIsOneLength) {
  RawServer server([](RawServer::Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello");
  });
  auto reply = make_client()->send(get(server.url("/")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->body, "hello");
}

// --- redirects -----------------------------------------------------------------------------

// "/r/N" redirects to "/r/N-1" until "/r/0", which answers "end".
void redirect_chain(httplib::Server& s) {
  // "/r/10" passes through ten redirects, /r/9 down to /r/0. "/r/11" needs eleven.
  s.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("end", "text/plain");
      return;
    }
    res.set_redirect("/r/" + std::to_string(n - 1));
  });
}

// Ten redirects are followed, and effective_url names the last hop. With eleven, both send and
// open fail, and the error text mentions "redirect".
TEST_F(HttpClientTest, FollowsUpToTenRedirects) {
  TestHttpServer server(redirect_chain);
  auto client = make_client();
  auto ten = client->send(get(server.url("/r/10")));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->body, "end");
  EXPECT_EQ(ten->effective_url, server.url("/r/0"));

  auto eleven = client->send(get(server.url("/r/11")));
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().find("redirect"), std::string::npos) << eleven.error();
  EXPECT_FALSE(client->open(get(server.url("/r/11"))).ok());
}

TEST_F(HttpClientTest, WithoutFollowingARedirectIsTheReply) {
  TestHttpServer server(redirect_chain);
  ClientOptions options;
  // With following turned off, the 302 that httplib's set_redirect sends by default is returned as
  // the reply, Location header included.
  options.follow_redirects = false;
  auto reply = make_client(options)->send(get(server.url("/r/3")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->header("Location"), "/r/2");
}

// Where a redirect from /start leads, and whether the Authorization or Cookie header should still
// be present when /land is reached.
struct CredentialCase {
  const char* name;
  const char* target_host;  // where the redirect leads: "same" for the origin itself
  bool credential_kept;
};
class RedirectCredential : public ::testing::TestWithParam<CredentialCase> {
 protected:
  NoProxyEnv no_proxy_;
};

TEST_P(RedirectCredential, StaysWithTheOrigin) {
  // Builds a route installer whose /land handler writes the headers it received into one shared
  // json. Both servers' handlers write into that same object, so the test sees where the request
  // finally landed.
  auto record = [](std::shared_ptr<cv::json> seen) {
    return [seen](httplib::Server& s) {
      s.Get("/land", [seen](const httplib::Request& req, httplib::Response& res) {
        (*seen)["authorization"] = req.get_header_value("Authorization");
        (*seen)["cookie"] = req.get_header_value("Cookie");
        (*seen)["other"] = req.get_header_value("X-Other");
        res.set_content("landed", "text/plain");
      });
    };
  };
  auto seen = std::make_shared<cv::json>();
  std::string target = GetParam().target_host;
  std::optional<TestHttpServer> other;
  // For the cross-origin cases, a second server holding /land is bound to target_host, with
  // nullptr passed in place of a server object.
  if (target != "same") other.emplace(record(seen), nullptr, target);
  // In the same-origin case the redirect is the relative "/land", which stays on the origin
  // server.
  std::string land = other ? other->url("/land") : "/land";
  TestHttpServer origin([&](httplib::Server& s) {
    record(seen)(s);
    s.Get("/start",
          [land](const httplib::Request&, httplib::Response& res) { res.set_redirect(land); });
  });

  auto client = make_client();
  for (const char* header : {"Authorization", "Cookie"}) {
    seen->clear();
    std::string value = std::string(header) == "Cookie" ? "session=secret" : "Bearer secret";
    // The third field is set to true for the credential header and left out for X-Other, so only
    // the credential is treated differently.
    auto reply = client->send(get(origin.url("/start"), {{header, value, true}, {"X-Other", "1"}}));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body, "landed");
    std::string key = std::string(header) == "Cookie" ? "cookie" : "authorization";
    EXPECT_EQ((*seen)[key], GetParam().credential_kept ? value : "") << header;
    // The ordinary header follows every redirect, whatever the origin.
    EXPECT_EQ((*seen)["other"], "1");
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, RedirectCredential,
                         ::testing::Values(CredentialCase{"SameOrigin", "same", true},
                                           CredentialCase{"OtherPort", "127.0.0.1", false},
                                           CredentialCase{"OtherHost", "127.0.0.2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- TLS -----------------------------------------------------------------------------------

class HttpsTest : public HttpClientTest {
 protected:
  // The certificate sets are made once for the whole suite and held through static raw pointers,
  // which TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    dir_ = new test::TempFolder("http-client-tls");
    trusted_ = new test::TlsFiles(test::make_test_tls(dir_->root(), "trusted"));
    untrusted_ = new test::TlsFiles(test::make_test_tls(dir_->root(), "untrusted"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete trusted_;
    delete untrusted_;
  }
  // An empty CA path means make_test_tls produced nothing, and each test stops here before using
  // it.
  void SetUp() override {
    ASSERT_FALSE(trusted_->ca_pem_path.empty());
    ASSERT_FALSE(untrusted_->ca_pem_path.empty());
  }
  static std::unique_ptr<httplib::Server> tls_server(const test::TlsFiles& files) {
    return std::make_unique<httplib::SSLServer>(files.cert_path.c_str(), files.key_path.c_str());
  }

  // For each test, points SSL_CERT_FILE at the trusted set's CA and removes SSL_CERT_DIR, so which
  // certificates count as trusted depends on these variables alone.
  ScopedEnv ca_file_{"SSL_CERT_FILE", trusted_->ca_pem_path};
  ScopedEnv ca_dir_{"SSL_CERT_DIR", std::nullopt};
  static inline test::TempFolder* dir_ = nullptr;
  static inline test::TlsFiles* trusted_ = nullptr;
  static inline test::TlsFiles* untrusted_ = nullptr;
};

void hello(httplib::Server& s) {
  s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hi", "text/plain");
  });
}

TEST_F(HttpsTest, ATrustedCertificateIsAccepted) {
  TestHttpServer server(hello, tls_server(*trusted_));
  auto reply = make_client()->send(get(server.url("/hello", "https")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->body, "hi");
}

TEST_F(HttpsTest, UntrustedOrMisnamedCertificatesAreRefused) {
  TestHttpServer unknown_ca(hello, tls_server(*untrusted_));
  auto client = make_client();
  auto reply = client->send(get(unknown_ca.url("/hello", "https")));
  ASSERT_FALSE(reply.ok());
  // The refusal's text must mention "certificate".
  EXPECT_NE(reply.error().find("certificate"), std::string::npos) << reply.error();

  // The certificate names 127.0.0.1 and localhost only.
  TestHttpServer other_name(hello, tls_server(*trusted_), "127.0.0.2");
  reply = client->send(get(other_name.url("/hello", "https")));
  ASSERT_FALSE(reply.ok());
  EXPECT_FALSE(client->open(get(other_name.url("/hello", "https"))).ok());
}

TEST_F(HttpsTest, ARedirectFromHttpsToHttpIsRefused) {
  TestHttpServer plain(hello);
  TestHttpServer secure(
      [&](httplib::Server& s) {
        // /go redirects to the plain http server. /stay redirects to a relative path on the same
        // https server.
        s.Get("/go", [&](const httplib::Request&, httplib::Response& res) {
          res.set_redirect(plain.url("/hello"));
        });
        s.Get("/stay",
              [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        hello(s);
      },
      tls_server(*trusted_));
  auto client = make_client();
  // The downgrade to http fails the request as a whole, here while an Authorization header is
  // being carried, whereas the https-to-https redirect of /stay is followed.
  auto reply = client->send(get(secure.url("/go", "https"), {{"Authorization", "Bearer t", true}}));
  EXPECT_FALSE(reply.ok());
  reply = client->send(get(secure.url("/stay", "https")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->body, "hi");
}

// --- proxy from the environment ------------------------------------------------------------

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsUsed) {
  // RawServer stands in for the proxy. It answers every request with "proxied" and records each
  // request head it receives.
  RawServer proxy([](RawServer::Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
  });
  {
    ScopedEnv env("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    // Names under .invalid never resolve, so a successful reply can only have come through the
    // proxy.
    auto reply = make_client()->send(get("http://service.invalid:8080/api/list?path=%2F"));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body, "proxied");
  }
  {
    // The uppercase HTTPS_PROXY is taken too. The proxy's 200 reply to CONNECT is not a tunnel, so
    // the https request fails.
    ScopedEnv env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
    // The proxy answers the tunnel request with a plain reply, so TLS cannot begin.
    EXPECT_FALSE(make_client()->send(get("https://service.invalid/x")).ok());
  }
  auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 2u);
  // The plain request goes to the proxy in absolute form, port and query included. The https one
  // asks for a tunnel to port 443.
  EXPECT_TRUE(
      heads[0].starts_with("GET http://service.invalid:8080/api/list?path=%2F HTTP/1.1\r\n"))
      << heads[0];
  EXPECT_TRUE(heads[1].starts_with("CONNECT service.invalid:443 HTTP/1.1\r\n")) << heads[1];
}

// --- streaming -----------------------------------------------------------------------------

// An endless-enough body made on demand, counting what the server has handed to its socket.
struct Producer {
  // Counts the bytes handed to the sink. It is atomic because the server's thread adds to it while
  // the test thread reads it.
  std::atomic<uint64_t> produced{0};
  void routes(httplib::Server& s, uint64_t size) {
    s.Get("/big", [this, size](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size, "application/octet-stream",
                               [this, size](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Each call writes at most 64 KiB of 'z', the last one only what
                                 // remains of size.
                                 std::string piece(std::min<uint64_t>(65536, size - offset), 'z');
                                 bool ok = sink.write(piece.data(), piece.size());
                                 produced += piece.size();
                                 return ok;
                               });
    });
  }
};

TEST_F(HttpClientTest, ASlowReaderHoldsTheSenderBack) {
  // 256 MiB, far more than socket buffers and the client's buffer can hold together.
  constexpr uint64_t kSize = 256ull * 1024 * 1024;
  Producer producer;
  TestHttpServer server([&](httplib::Server& s) { producer.routes(s, kSize); });
  auto client = make_client();
  auto stream = client->open(get(server.url("/big")));
  ASSERT_TRUE(stream.ok()) << stream.error();
  EXPECT_EQ((*stream)->head().content_length(), kSize);

  std::string chunk;
  uint64_t consumed = 0;
  size_t largest = 0;
  while (consumed < 8 * 1024 * 1024) {
    auto more = (*stream)->read(chunk);
    ASSERT_TRUE(more.ok() && *more);
    consumed += chunk.size();
    largest = std::max(largest, chunk.size());
  }
  // While the reader rests, only socket buffers and the client's small buffer fill up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A client that kept reading during the pause would let the server run far ahead. The test
  // allows 64 MiB over what has been consumed, a quarter of the body.
  EXPECT_LT(producer.produced.load(), consumed + 64ull * 1024 * 1024);
  // No single read hands over more than 512 KiB.
  EXPECT_LE(largest, 512u * 1024);

  for (;;) {
    auto more = (*stream)->read(chunk);
    ASSERT_TRUE(more.ok()) << more.error();
    if (!*more) break;
    consumed += chunk.size();
    largest = std::max(largest, chunk.size());
  }
  EXPECT_EQ(consumed, kSize);
  EXPECT_LE(largest, 512u * 1024);
}

// read_into across the client's pauses (the default stream buffer), and into the room the
// request gave with a bound above the body (no pause, no copy).
TEST_F(HttpClientTest, ReadIntoGathersTheBodyToItsBoundAndReadingGoesOnAfterIt) {
  // Byte i is i % 251. A period of 251 never lines up with a power-of-two block, so a block placed
  // at the wrong offset would hold different bytes.
  constexpr size_t kSize = size_t{3} << 20;
  std::string expected(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) expected[i] = static_cast<char>(i % 251);
  TestHttpServer server([&](httplib::Server& s) {
    s.Get("/pattern", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kSize, "application/octet-stream",
                               [&](size_t offset, size_t, httplib::DataSink& sink) {
                                 const size_t n = std::min<size_t>(65536, kSize - offset);
                                 return sink.write(expected.data() + offset, n);
                               });
    });
  });
  auto client = make_client();
  for (bool with_room : {false, true}) {
    SCOPED_TRACE(with_room ? "the request's room" : "the client's buffer");
    Request request = get(server.url("/pattern"));
    const char* room = nullptr;
    // Reserves capacity of 3 MiB plus 1 MiB in the request's body_room and notes its address.
    // stream_buffer_bytes is set to the whole body.
    if (with_room) {
      request.body_room.reserve(kSize + (1 << 20));
      room = request.body_room.data();
      request.stream_buffer_bytes = kSize;
    }
    auto stream = client->open(std::move(request));
    ASSERT_TRUE(stream.ok()) << stream.error();
    // Meanwhile the body arrives, or fills the client's buffer and waits for a reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::string body;
    // Asks for at least 2 MiB. true means the body goes on beyond what has been read so far.
    auto more = (*stream)->read_into(body, size_t{2} << 20);
    ASSERT_TRUE(more.ok()) << more.error();
    EXPECT_TRUE(*more);
    ASSERT_GE(body.size(), size_t{2} << 20);
    EXPECT_TRUE(std::string_view(expected).starts_with(body));
    if (with_room) {
      // The body was gathered in the storage reserved in the request itself, and not in a new
      // buffer.
      EXPECT_EQ(body.data(), room) << "the body came in the request's room";
    }

    // A bound of 6 MiB, above the 3 MiB body, returns the rest together with false for the end.
    // The body is then whole and in order.
    more = (*stream)->read_into(body, kSize * 2);  // past the end: the rest, and the end
    ASSERT_TRUE(more.ok()) << more.error();
    EXPECT_FALSE(*more);
    EXPECT_TRUE(body == expected);
    std::string chunk;
    // A read after the end keeps reporting the end, without an error.
    more = (*stream)->read(chunk);
    ASSERT_TRUE(more.ok());
    EXPECT_FALSE(*more);
  }
}

// 24 threads run 5 rounds each on one client. Odd-numbered threads stream 2 MiB bodies and
// even-numbered ones send echo requests, so all 120 rounds must succeed.
TEST_F(HttpClientTest, ManyRequestsAtOnceShareOneClient) {
  constexpr uint64_t kSize = 2 * 1024 * 1024;
  Producer producer;
  TestHttpServer server([&](httplib::Server& s) {
    producer.routes(s, kSize);
    echo_routes(s);
  });
  auto client = make_client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 24; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        if (i % 2) {
          auto stream = client->open(get(server.url("/big")));
          if (!stream) continue;
          auto body = read_all(**stream);
          if (body && body->size() == kSize) ++good;
        } else {
          // The path is unique to the thread and round, so a reply handed to the wrong request
          // fails the comparison.
          std::string path = "/n/" + std::to_string(i) + "/" + std::to_string(round);
          auto reply = client->send(get(server.url(path)));
          if (reply && parse_json(reply->body)["path"] == path) ++good;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 24 * 5);
}

// The stream is destroyed after one read of a 64 MiB body. The next request on the same client
// must still be answered.
TEST_F(HttpClientTest, AStreamDroppedEarlyEndsItsTransferOnly) {
  constexpr uint64_t kSize = 64ull * 1024 * 1024;
  Producer producer;
  TestHttpServer server([&](httplib::Server& s) {
    producer.routes(s, kSize);
    hello(s);
  });
  auto client = make_client();
  {
    auto stream = client->open(get(server.url("/big")));
    ASSERT_TRUE(stream.ok()) << stream.error();
    std::string chunk;
    ASSERT_TRUE((*stream)->read(chunk).ok());
  }
  auto reply = client->send(get(server.url("/hello")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->body, "hi");
}

// The test drops its own pointer to the client while the stream is open. The stream must still
// deliver all 4 MiB.
TEST_F(HttpClientTest, AStreamKeepsItsClientRunning) {
  constexpr uint64_t kSize = 4 * 1024 * 1024;
  Producer producer;
  TestHttpServer server([&](httplib::Server& s) { producer.routes(s, kSize); });
  auto client = make_client();
  auto stream = client->open(get(server.url("/big")));
  ASSERT_TRUE(stream.ok()) << stream.error();
  client.reset();
  auto body = read_all(**stream);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body->size(), kSize);
}

// --- compression and connections ---------------------------------------------------------

TEST_F(HttpClientTest, ACompressedAnswerIsAskedForDecodedAndOnlyWhenAsked) {
  // 2000 listed files make the JSON reply large enough for gzip to shrink it a great deal.
  testsvc::TestService svc;
  ASSERT_TRUE(svc.start().ok());
  const std::string id = svc.store().add_account({.email = "big@example.com", .root = "/r"});
  for (int i = 0; i < 2000; ++i)
    svc.store().put_file(id, "docs/file-" + std::to_string(i) + ".txt", "x");
  const std::string token = svc.store().add_token(id);
  Request request = get(svc.base_url() + "/api/list?path=" + net::url_encode("/r/docs"),
                        {{"Authorization", "Bearer " + token, true}});
  auto client = make_client();

  auto plain = client->send(request);
  // The same request is sent twice, first without and then with accept_compressed.
  request.accept_compressed = true;
  auto packed = client->send(request);
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_EQ(parse_json(plain->body)["files"].size(), 2000u);
  EXPECT_EQ(packed->body, plain->body);
  EXPECT_EQ(plain->header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(packed->header("Content-Encoding"), "gzip");
  auto wire = packed->header("Content-Length");
  ASSERT_TRUE(wire);
  // The Content-Length gives the size on the wire. It must be under a quarter of the decoded body,
  // which shows the body was decoded.
  EXPECT_LT(std::stoull(*wire) * 4, packed->body.size());

  auto sent = svc.log().requests_to("/api/list");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Accept-Encoding"), std::nullopt);
  // Accept-Encoding is sent only when it was asked for, and then as "gzip, br".
  EXPECT_EQ(sent[1].header("Accept-Encoding"), "gzip, br");
}

// --- bounded whole replies ----------------------------------------------------------------

constexpr uint64_t kSmallBound = 1024 * 1024;

// A reply head for a chunked body, gzip-encoded or not.
std::string chunked_head(bool gzip) {
  // The head ends with its blank line, so a body written next starts at once.
  return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n") +
         (gzip ? "Content-Encoding: gzip\r\n" : "") + "\r\n";
}

struct OversizeCase {
  const char* name;
  bool gzip;
  uint64_t decoded;  // what the body would decode to, far past the bound
};
// A parameterized fixture over bodies far past the bound, holding its own NoProxyEnv.
class OversizeReply : public ::testing::TestWithParam<OversizeCase> {
 protected:
  NoProxyEnv no_proxy_;
};

// The server sends far more than the bound and then holds the connection without ending the
// body: only a client that ends the transfer at its bound fails at once, and it closes the
// connection in the server's face rather than reading on.
TEST_P(OversizeReply, FailsAtTheBoundAndEndsTheTransfer) {
  const OversizeCase& c = GetParam();
  // 100 MiB of zeros compresses to under 100 MiB / 500, about 205 KiB. The plain case sends 8 MiB.
  const std::string body = c.gzip ? gzip_of_zeros(c.decoded) : std::string(c.decoded, 'x');
  ASSERT_FALSE(body.empty());
  if (c.gzip) {
    ASSERT_LT(body.size(), c.decoded / 500);  // a small reply that inflates
  }
  std::promise<bool> closed;
  RawServer server([&](RawServer::Conn& conn) {
    (void)(conn.write(chunked_head(c.gzip)) && conn.write(chunked_body(body, false)));
    // Then waits up to 30 s for the client to close. The result, true if the client closed,
    // fulfils the promise.
    closed.set_value(conn.wait_closed(30'000));
  });
  Request request = get(server.url("/"));
  request.accept_compressed = c.gzip;
  request.max_body_bytes = kSmallBound;

  const auto start = std::chrono::steady_clock::now();
  auto reply = make_client()->send(std::move(request));
  ASSERT_FALSE(reply.ok()) << "a body of " << reply->body.size() << " bytes";
  EXPECT_EQ(reply.error(), kReplyTooLarge);
  // 15 s is half the server's wait, so a client that read on until the server gave up would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  auto seen = closed.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_TRUE(seen.get()) << "the client kept the connection";
}
INSTANTIATE_TEST_SUITE_P(Cases, OversizeReply,
                         ::testing::Values(OversizeCase{"GzipBomb", true, 100ull << 20},
                                           OversizeCase{"Plain", false, 8ull << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// An error status's body has a bound of its own: past it the transfer ends at once and the
// reply stands without its body, so that its status alone decides; within it, and for a 2xx
// reply, the body is whole. The server's endless body is never read to its end.
struct ErrorBodyCase {
  const char* name;
  int status;
  uint64_t size;  // of the body; 0 for one that never ends
  bool cut;
};
class ErrorBodyBound : public ::testing::TestWithParam<ErrorBodyCase> {
 protected:
  NoProxyEnv no_proxy_;
};

TEST_P(ErrorBodyBound, CutsTheBodyAndKeepsTheStatus) {
  const ErrorBodyCase& c = GetParam();
  // 64 KiB for error bodies, against the 1 MiB bound for successful ones.
  constexpr uint64_t kErrorBound = 64 * 1024;
  std::promise<bool> closed;
  RawServer server([&](RawServer::Conn& conn) {
    const std::string head =
        "HTTP/1.1 " + std::to_string(c.status) + " Any\r\nTransfer-Encoding: chunked\r\n\r\n";
    bool sent = conn.write(head);
    const std::string piece(16 * 1024, 'e');
    // Writes 16 KiB chunks until the body size is reached. With size 0 it writes on until a write
    // fails.
    for (uint64_t done = 0; sent && (c.size == 0 || done < c.size);) {
      const uint64_t n =
          c.size == 0 ? piece.size() : std::min<uint64_t>(piece.size(), c.size - done);
      sent = conn.write(chunked_body(std::string_view(piece).substr(0, n), false));
      done += n;
    }
    // The closing chunk is only sent when every write before it succeeded.
    if (sent) sent = conn.write("0\r\n\r\n");
    // A failed write already means the client closed. Otherwise the server waits up to 30 s for
    // the close.
    closed.set_value(!sent || conn.wait_closed(30'000));
  });
  Request request = get(server.url("/"));
  request.max_body_bytes = kSmallBound;
  request.max_error_body_bytes = kErrorBound;
  auto reply = make_client()->send(std::move(request));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, c.status);
  EXPECT_EQ(reply->body_cut, c.cut);
  // A cut body is empty, and the reply still stands with its status. A body that was not cut is
  // whole.
  EXPECT_EQ(reply->body.size(), c.cut ? 0 : c.size);
  auto seen = closed.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(15)), std::future_status::ready);
}
// The endless 500 and the 404 one byte over 64 KiB are cut, while the 404 at exactly 64 KiB is
// whole. The 303 has no Location, so it is not followed, and its 200 KiB body is cut. The 200
// reply's 200 KiB body is under the 1 MiB bound and is whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBodyBound,
    ::testing::Values(ErrorBodyCase{"EndlessError", 500, 0, true},
                      ErrorBodyCase{"ErrorAByteOver", 404, 64 * 1024 + 1, true},
                      ErrorBodyCase{"ErrorAtTheBound", 404, 64 * 1024, false},
                      ErrorBodyCase{"RedirectNotFollowed", 303, 200 * 1024, true},
                      ErrorBodyCase{"SuccessPastTheErrorBound", 200, 200 * 1024, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoundCase {
  const char* name;
  bool gzip;
  uint64_t decoded;
  bool fits;
};
// A parameterized fixture over bodies right at and just past the 1 MiB bound, holding its own
// NoProxyEnv.
class BodyBound : public ::testing::TestWithParam<BoundCase> {
 protected:
  NoProxyEnv no_proxy_;
};

// A whole reply may hold its bound exactly, decoded; a byte more fails it. A stream is not
// bounded by it.
TEST_P(BodyBound, HoldsUpToItsBoundDecoded) {
  const BoundCase& c = GetParam();
  // The gzip case sends compressed zeros. The plain case sends the zeros as they are.
  const std::string wire = c.gzip ? gzip_of_zeros(c.decoded) : std::string(c.decoded, '\0');
  RawServer server([&](RawServer::Conn& conn) {
    (void)(conn.write(chunked_head(c.gzip)) && conn.write(chunked_body(wire)));
  });
  Request request = get(server.url("/"));
  request.accept_compressed = c.gzip;
  request.max_body_bytes = kSmallBound;
  auto client = make_client();

  auto reply = client->send(request);
  if (c.fits) {
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE(reply->body == std::string(c.decoded, '\0'));
  } else {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), kReplyTooLarge);
  }

  // The same request opened as a stream is read to its full decoded size, whatever the bound.
  auto stream = client->open(request);
  ASSERT_TRUE(stream.ok()) << stream.error();
  auto body = read_all(**stream);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body->size(), c.decoded);
}
// Exactly 1 MiB, decoded, fits. 1 MiB plus one byte fails, whether the body is gzip or plain.
INSTANTIATE_TEST_SUITE_P(Cases, BodyBound,
                         ::testing::Values(BoundCase{"GzipAtTheBound", true, kSmallBound, true},
                                           BoundCase{"GzipAByteOver", true, kSmallBound + 1, false},
                                           BoundCase{"PlainAtTheBound", false, kSmallBound, true},
                                           BoundCase{"PlainAByteOver", false, kSmallBound + 1,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// 40 simultaneous sends to one host. The server records the most connections it held at once: at
// most 16 and at least 2.
TEST_F(HttpClientTest, ABurstWaitsForSixteenConnectionsToTheHost) {
  std::atomic<int> serving{0}, most{0};
  RawServer server([&](RawServer::Conn& c) {
    int now = ++serving;
    // Raises most to now when now is larger. On failure, compare_exchange_weak reloads seen, and
    // the loop tries again.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Holds each connection for about 150 ms, so that the 40 requests overlap.
    c.wait_stop(150);
    --serving;  // before the reply, so the next connection never overlaps this one's count
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  auto client = make_client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i)
    threads.emplace_back([&] {
      auto reply = client->send(get(server.url("/")));
      if (reply && reply->body == "ok") ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
  EXPECT_LE(most.load(), 16);
  EXPECT_GE(most.load(), 2);
}

// The peak of a count that goes up and down.
struct Peak {
  std::atomic<int> now{0}, most{0};
  void enter() {
    int n = ++now;
    for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
    }
  }
  void leave() { --now; }
};

// Transfers that the server holds fill their share of the host's connections, and the ones
// beyond it wait; interactive requests meanwhile take their own share and are answered.
TEST_F(HttpClientTest, TransfersAndOtherRequestsEachWaitOnlyForTheirOwnShare) {
  Peak transfers, interactive;
  std::atomic<bool> released{false};
  RawServer server([&](RawServer::Conn& c) {
    // The request line tells the two kinds apart: a transfer is a GET of /transfer.
    const bool transfer = c.head.rfind("GET /transfer ", 0) == 0;
    Peak& peak = transfer ? transfers : interactive;
    peak.enter();
    if (transfer) {
      // A transfer's connection is held until released is set or the server stops, checking every
      // 10 ms.
      while (!released && !c.wait_stop(10)) {
      }
    } else {
      c.wait_stop(50);
    }
    peak.leave();  // before the reply, so the next connection never overlaps this one's count
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  auto client = make_client();
  std::atomic<int> transfers_done{0}, interactive_done{0};
  std::vector<std::thread> threads;
  auto start = [&](const char* path, Share share, std::atomic<int>& done) {
    threads.emplace_back([&, path, share] {
      Request request = get(server.url(path));
      request.share = share;
      auto reply = client->send(std::move(request));
      if (reply && reply->body == "ok") ++done;
    });
  };
  // 20 transfers start, and the test waits up to 20 s until 16 are held. It then waits 200 ms
  // more, during which the other 4 must not arrive.
  for (int i = 0; i < 20; ++i) start("/transfer", Share::Transfer, transfers_done);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (transfers.now < 16 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other four would come now
  EXPECT_EQ(transfers.now.load(), 16);

  // The 20 interactive requests must all be answered while the 16 transfers are still held.
  for (int i = 0; i < 20; ++i) start("/interactive", Share::Interactive, interactive_done);
  while (interactive_done < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(interactive_done.load(), 20) << "requests waited behind the transfers";
  EXPECT_EQ(transfers_done.load(), 0);
  released = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(transfers_done.load(), 20);
  // Transfers reach exactly 16 connections at their peak, and interactive requests stay within 16.
  EXPECT_EQ(transfers.most.load(), 16);
  EXPECT_LE(interactive.most.load(), 16);
}

// The host is lowercased, the default port is filled in, and user information is dropped. Text
// that is not a URL comes back unchanged.
TEST(ConnectionOrigin, IsSchemeHostInLowerCaseAndPort) {
  EXPECT_EQ(connection_origin("http://Example.COM/a?b"), "http://example.com:80");
  EXPECT_EQ(connection_origin("https://127.0.0.1/"), "https://127.0.0.1:443");
  EXPECT_EQ(connection_origin("https://h:8443/x"), "https://h:8443");
  EXPECT_EQ(connection_origin("http://user:pw@h:81/"), "http://h:81");
  EXPECT_EQ(connection_origin("no url"), "no url");
}

// --- time limits ---------------------------------------------------------------------------

// The head and a little of the body come at once; the rest never does.
void stall_after_head(RawServer::Conn& c) {
  // Declares 1000000 bytes, sends 4, then keeps the connection silent for up to 60 s.
  c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nsome");
  c.wait_stop(60'000);
}

// Short limits in place of the hour and the minute: a whole reply has a second in all, a
// stream fails once nothing has moved for a second.
ClientOptions short_limits() {
  ClientOptions options;
  // A whole reply gets 1000 ms in total. A stream fails once less than 1 byte has arrived in 1 s.
  options.whole_reply = {.total_ms = 1000};
  options.streamed_reply = {.low_speed_bytes = 1, .low_speed_s = 1};
  return options;
}

// Matches libcurl's timeout text, which contains "Timeout".
bool is_timeout(const std::string& error) { return error.find("Timeout") != std::string::npos; }

TEST_F(HttpClientTest, AWholeReplyIsBoundInAllAStreamByItsPace) {
  RawServer stall(stall_after_head);
  auto client = make_client(short_limits());
  auto reply = client->send(get(stall.url("/")));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(is_timeout(reply.error())) << reply.error();

  auto stream = client->open(get(stall.url("/")));
  ASSERT_TRUE(stream.ok()) << stream.error();
  auto body = read_all(**stream);
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(is_timeout(body.error())) << body.error();
}

// The client's own limits, with only the silence that fails a request made short.
ClientOptions short_silence(long seconds) {
  // Leaves every other limit at the client's default, including the total time of a whole reply.
  ClientOptions options;
  options.whole_reply.low_speed_s = seconds;
  options.streamed_reply.low_speed_s = seconds;
  return options;
}

struct SilentCase {
  const char* name;
  const char* written;  // what the server writes before it falls silent
};
class SilentServer : public ::testing::TestWithParam<SilentCase> {
 protected:
  NoProxyEnv no_proxy_;
};

// A server that takes the request and then says nothing more fails a whole reply long before
// its hour is up, as it fails a stream.
TEST_P(SilentServer, FailsAWholeReplyOnceNothingMoves) {
  RawServer server([](RawServer::Conn& c) {
    c.write(GetParam().written);
    c.wait_stop(30'000);
  });
  // A 2 s silence limit, so the request must fail within 20 s, well before the server's 30 s wait
  // ends.
  auto client = make_client(short_silence(2));
  const auto start = std::chrono::steady_clock::now();
  auto reply = client->send(get(server.url("/")));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(is_timeout(reply.error())) << reply.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
// The silence begins before the head, in the middle of the head, just after the head, or after
// part of the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilentServer,
    ::testing::Values(SilentCase{"NoHead", ""},
                      SilentCase{"HalfAHead", "HTTP/1.1 200 OK\r\nContent-Le"},
                      SilentCase{"HeadOnly", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
                      SilentCase{"PartOfTheBody",
                                 "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that closes the connection before the head of its reply is complete gave no reply:
// the request fails, it is never read as a reply without a body.
TEST_F(HttpClientTest, AHeadCutOffByACloseIsAFailure) {
  // The reply is cut by a close in the middle of a header, after the status line alone, or after a
  // complete header line but before the blank line. Each time, both send and open must fail.
  for (const char* written : {"HTTP/1.1 200 OK\r\nContent-Le", "HTTP/1.1 200 OK\r\n",
                              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"}) {
    SCOPED_TRACE(written);
    RawServer server([written](RawServer::Conn& c) { c.write(written); });
    auto client = make_client(ClientOptions{});
    auto reply = client->send(get(server.url("/")));
    // reply->status and reply->body are only read when the expectation fails, that is when the
    // reply was ok.
    EXPECT_FALSE(reply.ok()) << reply->status << " " << reply->body;
    auto stream = client->open(get(server.url("/")));
    EXPECT_FALSE(stream.ok());
  }
}

// Bytes that go out count as movement: an upload that the server takes in slowly, over far
// longer than the silence allowed, is answered.
TEST_F(HttpClientTest, AnUploadStillGoingOutIsNotSilence) {
  constexpr size_t kSize = 4 * 1024 * 1024;
  RawServer server([](RawServer::Conn& c) {
    // The head the server received may already hold the start of the body, so the bytes after the
    // blank line count toward the 4 MiB.
    const auto end = c.head.find("\r\n\r\n") + 4;
    size_t got = c.head.size() - end;
    char buf[64 * 1024];
    while (got < kSize) {
      // At most 64 KiB is read every 40 ms, so 4 MiB needs at least 64 rounds, about 2.6 s, which
      // is longer than the 1 s silence limit.
      if (c.wait_stop(40)) return;
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      got += size_t(n);
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  Request upload = get(server.url("/upload"));
  upload.method = Method::Post;
  upload.body = std::string(kSize, 'u');
  upload.content_type = "application/octet-stream";
  const auto start = std::chrono::steady_clock::now();
  auto reply = make_client(short_silence(1))->send(std::move(upload));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->body, "ok");
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(HttpClientTest, ASlowButMovingStreamOutlivesTheWholeReplysLimit) {
  // 30 bytes, one each 100 ms: three times as long as a whole reply may take.
  RawServer trickle([](RawServer::Conn& c) {
    // 30 bytes, one every 100 ms, take about 3 s. That is more than a byte a second, so the stream
    // never counts as stalled.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n");
    for (int i = 0; i < 30; ++i) {
      if (c.wait_stop(100)) return;
      c.write("x");
    }
  });
  auto client = make_client(short_limits());
  auto stream = client->open(get(trickle.url("/")));
  ASSERT_TRUE(stream.ok()) << stream.error();
  auto body = read_all(**stream);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, std::string(30, 'x'));

  // The same trickle, taken as a whole reply, fails at the 1 s total.
  auto reply = client->send(get(trickle.url("/")));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(is_timeout(reply.error())) << reply.error();
}

TEST_F(HttpClientTest, AStreamWhoseAnswerIsHeldFailsOnceNothingMoves) {
  testsvc::TestService svc;
  ASSERT_TRUE(svc.start().ok());
  const std::string id = svc.store().add_account({.email = "slow@example.com"});
  svc.store().put_file(id, "a.bin", "abc");
  const std::string token = svc.store().add_token(id);
  testsvc::Fault held;
  held.path = "/api/download";
  // The delay holds back the head, so open itself fails on the 1 s low-speed limit.
  held.delay = std::chrono::seconds(60);  // ended when the service stops
  svc.faults().add(held);

  auto stream = make_client(short_limits())
                    ->open(get(svc.base_url() + "/api/download?path=" + net::url_encode("/a.bin"),
                               {{"Authorization", "Bearer " + token, true}}));
  ASSERT_FALSE(stream.ok());
  EXPECT_TRUE(is_timeout(stream.error())) << stream.error();
}

TEST_F(HttpClientTest, AStreamThatIsNotReadHasNotStalled) {
  constexpr uint64_t kSize = 16 * 1024 * 1024;
  Producer producer;
  TestHttpServer server([&](httplib::Server& s) { producer.routes(s, kSize); });
  // After one read, the reader rests for 2.5 s, longer than the 1 s window. A paused stream is not
  // counted as stalled, and the rest arrives whole.
  auto stream = make_client(short_limits())->open(get(server.url("/big")));
  ASSERT_TRUE(stream.ok()) << stream.error();
  std::string chunk;
  ASSERT_TRUE((*stream)->read(chunk).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the reader rests, paused
  auto rest = read_all(**stream);
  ASSERT_TRUE(rest.ok()) << rest.error();
  EXPECT_EQ(chunk.size() + rest->size(), kSize);
}

TEST_F(HttpClientTest, ARequestsOwnLimitsReplaceTheClients) {
  Producer producer;
  // A body of 1 TiB, which cannot end before the request's 700 ms limit, replacing the client's
  // own.
  TestHttpServer server([&](httplib::Server& s) { producer.routes(s, 1ull << 40); });
  Request request = get(server.url("/big"));
  request.limits = TimeLimits{.total_ms = 700};
  auto stream = make_client()->open(std::move(request));
  ASSERT_TRUE(stream.ok()) << stream.error();
  // The read after the pause fails on the total time, even though the stream was paused the whole
  // time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // paused past the limit
  auto body = read_all(**stream);
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(is_timeout(body.error())) << body.error();
}

TEST_F(HttpClientTest, AConnectionThatIsNeverAcceptedTimesOut) {
  // A listener with a full backlog leaves further connection attempts unanswered.
  const test::LoopbackSocket listener = test::bind_loopback(0);
  ASSERT_TRUE(listener.fd);
  std::vector<os::UniqueFd> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(test::tcp_socket(true));
    (void)test::connect_loopback(fillers.back().get(), listener.port);  // left in progress
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  ClientOptions options;
  // 300 ms to connect, so the unanswered connection fails fast with a timeout.
  options.connect_timeout_ms = 300;
  auto reply =
      make_client(options)->send(get("http://127.0.0.1:" + std::to_string(listener.port) + "/"));
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("Timeout"), std::string::npos) << reply.error();
}

// --- failures of the transport itself -----------------------------------------------------

// Makes every later poll() of the process fail, so that the network thread's next wait fails.
bool fail_later_polls() {
#ifdef CV_SANITIZED
  // poll() refuses more descriptors than the process may hold, but a limit of one would also
  // refuse the pipe through which the sanitizers' runtime reads a vtable before it trusts it:
  // every virtual call not seen before would then be reported as one on a bad object. Here a
  // seccomp filter on every thread refuses the call itself instead, with the same EINVAL.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_poll
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_poll, 2, 0),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ppoll, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
  };
  // Each BPF jump skips that many instructions when it matches: poll skips 2 and ppoll skips 1,
  // both landing on the return of EINVAL. Every other call falls through to ALLOW.
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  // NO_NEW_PRIVS lets an unprivileged process install the filter. TSYNC puts it on every thread,
  // the network thread included.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
#else
  // poll() refuses more descriptors than the process may hold.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // With a limit of one descriptor, a poll over more descriptors than that fails with EINVAL.
  limit.rlim_cur = 1;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
#endif
}

// The stream is opened first, then poll is made to fail, then the stream is read. The error must
// be exactly libcurl's text for CURLM_UNRECOVERABLE_POLL. Exit codes 2 and 3 mark a setup step
// that failed.
TEST(HttpEngineDeathTest, AFailingWaitFailsTheTransfersInFlightWithItsText) {
  // The threadsafe style runs the death test's statements in a freshly started copy of the test
  // binary, and the filter or limit ends with that child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        NoProxyEnv no_proxy;
        RawServer stall(stall_after_head);
        auto client = make_client();
        auto stream = client->open(get(stall.url("/")));
        if (!stream) std::_Exit(2);
        if (!fail_later_polls()) std::_Exit(3);
        auto body = read_all(**stream);
        std::fprintf(stderr, "%s\n", body ? "no failure" : body.error().c_str());
        std::_Exit(!body && body.error() == curl_multi_strerror(CURLM_UNRECOVERABLE_POLL) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- requests that cannot be sent ----------------------------------------------------------

struct BadRequestCase {
  const char* name;
  std::string url;
  std::vector<Header> headers;
};
// A parameterized fixture over requests that must be refused before anything is sent, holding its
// own NoProxyEnv.
class BadRequest : public ::testing::TestWithParam<BadRequestCase> {
 protected:
  NoProxyEnv no_proxy_;
};

TEST_P(BadRequest, FailsWithoutReachingTheServer) {
  RawServer server(
      [](RawServer::Conn& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  std::string url = GetParam().url;
  // Replaces the 6 characters of "{port}" with the server's port, so each bad part is the only
  // fault in its URL.
  if (auto at = url.find("{port}"); at != std::string::npos)
    url.replace(at, 6, std::to_string(server.port()));
  auto client = make_client();
  auto reply = client->send(get(url, GetParam().headers));
  ASSERT_FALSE(reply.ok());
  EXPECT_FALSE(reply.error().empty());
  // The error must not repeat the credential's text.
  EXPECT_EQ(reply.error().find("secret"), std::string::npos) << "the credential is shown";
  EXPECT_FALSE(client->open(get(url, GetParam().headers)).ok());
  // The server received no request head at all: each case is refused before anything reaches the
  // network.
  EXPECT_TRUE(server.heads().empty());
}
// The URL cases are empty, a bare path, no scheme, an ftp scheme, or a space in the path. The
// header cases put CR LF, LF or a DEL byte into a credential value, or a space into a header name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequest,
    ::testing::Values(
        BadRequestCase{"EmptyUrl", "", {}}, BadRequestCase{"BarePath", "/api/list?path=", {}},
        BadRequestCase{"NoScheme", "127.0.0.1:{port}/api/list", {}},
        BadRequestCase{"OtherScheme", "ftp://127.0.0.1:{port}/", {}},
        BadRequestCase{"SpaceInUrl", "http://127.0.0.1:{port}/a b", {}},
        BadRequestCase{"LineBreakInCredential",
                       "http://127.0.0.1:{port}/",
                       {{"Authorization", "Bearer secret\r\nX-Injected: 1", true}}},
        BadRequestCase{
            "LineFeedInCookie", "http://127.0.0.1:{port}/", {{"Cookie", "session=secret\n", true}}},
        BadRequestCase{"DeleteByte",
                       "http://127.0.0.1:{port}/",
                       {{"Authorization", "Bearer secret\x7f", true}}},
        BadRequestCase{"BadHeaderName", "http://127.0.0.1:{port}/", {{"Bad Name", "x"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A tab inside a value is sent and arrives unchanged, unlike the control bytes refused above.
TEST_F(HttpClientTest, ATabInAHeaderValueIsAllowed) {
  TestHttpServer server(echo_routes);
  auto reply = make_client()->send(get(server.url("/"), {{"X-Tab", "a\tb"}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(parse_json(reply->body)["headers"]["X-Tab"], "a\tb");
}

// --- options a transfer's security rests on -------------------------------------------------

TEST(RequiredOption, IsSetWhenLibcurlTakesItAndNamedWithLibcurlsTextWhenRefused) {
  EasyHandle easy(curl_easy_init());
  ASSERT_TRUE(easy);
  EXPECT_TRUE(set_required_option(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https").ok());
  EXPECT_TRUE(set_required_option(easy.get(), CURLOPT_SSL_VERIFYHOST, 2L).ok());

  // The expected error text: "cannot set", the option's name, then libcurl's text for the code.
  auto text = [](const char* name, CURLcode rc) {
    return std::string("cannot set ") + name + ": " + curl_easy_strerror(rc);
  };
  Status unknown_protocol = set_required_option(easy.get(), CURLOPT_PROTOCOLS_STR, "nosuchproto");
  ASSERT_FALSE(unknown_protocol.ok());
  EXPECT_EQ(unknown_protocol.error(), text("CURLOPT_PROTOCOLS_STR", CURLE_UNSUPPORTED_PROTOCOL));
  // An empty list of protocols allowed for redirects is refused by libcurl with
  // CURLE_BAD_FUNCTION_ARGUMENT.
  Status no_protocol = set_required_option(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "");
  ASSERT_FALSE(no_protocol.ok());
  EXPECT_EQ(no_protocol.error(), text("CURLOPT_REDIR_PROTOCOLS_STR", CURLE_BAD_FUNCTION_ARGUMENT));
  Status out_of_range = set_required_option(easy.get(), CURLOPT_MAXREDIRS, -2L);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error(), text("CURLOPT_MAXREDIRS", CURLE_BAD_FUNCTION_ARGUMENT));
  // An option this libcurl does not know goes by its number.
  Status unknown = set_required_option(easy.get(), static_cast<CURLoption>(99999), 1L);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), text("option 99999", CURLE_UNKNOWN_OPTION));
}

}  // namespace
}  // namespace cv::net
