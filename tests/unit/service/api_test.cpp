/*
 * Unit tests for the service layer's session code. They cover building API clients from typed base
 * addresses and credentials, adding the credential to requests, turning replies into JSON values
 * or error texts, mapping status codes to reason phrases, and holding the signed-in client in the
 * AppState session slot. Table-driven suites each feed one function. The fixture tests start local
 * servers (an httplib TestHttpServer, a RawServer that writes raw bytes, and a
 * testsvc::TestService with a store, faults and a request log) and send real requests through
 * send_api_request. They also check that a client read out with current_session keeps working
 * after the slot is replaced or emptied.
 */
#include "service/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "service/remote_files.hpp"
#include "service/test_service.hpp"
#include "support/http_test_support.hpp"

namespace cv {
namespace {

using test::NoProxyEnv;
using test::RawServer;
using test::TestHttpServer;

// Shorthands for the two credential kinds. The value is moved in unchanged, so later tests can
// check that spaces or control characters reach the request exactly as given.
service::Credential bearer(std::string token) {
  return {service::Credential::Kind::BearerToken, std::move(token)};
}
service::Credential cookie(std::string value) {
  return {service::Credential::Kind::SessionCookie, std::move(value)};
}

// --- base addresses ------------------------------------------------------------------------

struct AddressCase {
  // typed is what a user enters; base is the base_url that build_http_client is expected to keep.
  std::string typed, base;
};
class BaseAddress : public ::testing::TestWithParam<AddressCase> {};

// Only the address is normalised here: the account root stays empty, the credential value is kept,
// and a net client is always created.
TEST_P(BaseAddress, LosesSurroundingSpaceAndTrailingSlashes) {
  auto client = service::build_http_client(GetParam().typed, bearer("t"));
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_EQ(client->base_url, GetParam().base);
  EXPECT_EQ(client->account_root, "");
  EXPECT_EQ(client->credential.value, "t");
  EXPECT_NE(client->net_client, nullptr);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseAddress,
    ::testing::Values(
        AddressCase{"https://files.example", "https://files.example"},
        AddressCase{"  https://files.example//  ", "https://files.example"},
        AddressCase{"\t\n\v\f\r https://h/a/b/ \r\n", "https://h/a/b"},
        AddressCase{"\u3000https://h/\u00A0", "https://h"},
        AddressCase{"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F https://h \u3000",
                    "https://h"},
        AddressCase{"https://h/a//b/", "https://h/a//b"},
        AddressCase{"https://h/ /", "https://h/ "},  // trimmed first, then the slashes
        AddressCase{"  ///  ", ""}, AddressCase{"", ""},
        AddressCase{"\u200Bhttps://h/\u200B", "\u200Bhttps://h/\u200B"},  // not White_Space
        AddressCase{"\u180Ehttps://h", "\u180Ehttps://h"}));

TEST(NewApiClient, RemovesTrailingSlashesOnly) {
  auto net = *net::HttpClient::create({});
  auto client = service::new_api_client(net, "https://h///", cookie("c"), "/root");
  EXPECT_EQ(client.base_url, "https://h");
  EXPECT_EQ(client.account_root, "/root");
  EXPECT_EQ(client.net_client, net);
  EXPECT_EQ(service::new_api_client(net, " https://h/ ", cookie("c"), "").base_url, " https://h/ ");
}

// --- requests ------------------------------------------------------------------------------

TEST(AuthedRequest, CarriesTheOneCredentialHeader) {
  // A null net client is enough here, because authed_request only builds the request and sends
  // nothing.
  service::ApiClient token_client =
      service::new_api_client(nullptr, "https://h", bearer(" tok "), "");
  net::Request r = service::authed_request(token_client, net::Method::Post, "/api/list?path=%2F");
  EXPECT_EQ(r.method, net::Method::Post);
  EXPECT_EQ(r.url, "https://h/api/list?path=%2F");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "Authorization");
  EXPECT_EQ(r.headers[0].value, "Bearer  tok ");  // used exactly as given
  EXPECT_TRUE(r.headers[0].sensitive);

  // With an empty base_url the URL is the bare path. A session cookie becomes a single Cookie
  // header whose value is prefixed with "session=".
  service::ApiClient cookie_client = service::new_api_client(nullptr, "", cookie("abc"), "");
  r = service::authed_request(cookie_client, net::Method::Get, "/logout");
  EXPECT_EQ(r.method, net::Method::Get);
  EXPECT_EQ(r.url, "/logout");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "Cookie");
  EXPECT_EQ(r.headers[0].value, "session=abc");
}

// --- answers -------------------------------------------------------------------------------

struct AnswerCase {
  // name becomes the generated test's name through the lambda at the end of the instantiation.
  const char* name;
  long status;
  std::string body;
  std::optional<std::string> value;  // compact JSON of the value, or nullopt for an error
  // The expected error text, compared only when value is nullopt.
  std::string error;
};
class ReadApiResponse : public ::testing::TestWithParam<AnswerCase> {};

// read_api_response sees only the status and the body.
TEST_P(ReadApiResponse, GivesTheValueOrTheErrorText) {
  net::Response reply;
  reply.status = GetParam().status;
  reply.body = GetParam().body;
  auto result = service::read_api_response(reply);
  if (GetParam().value) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(compact(*result), *GetParam().value);
  } else {
    // On an unexpected success the parsed value is printed to explain the failure.
    ASSERT_FALSE(result.ok()) << compact(*result);
    EXPECT_EQ(result.error(), GetParam().error);
  }
}
// Any status from 200 to 299 succeeds. A body that is not exactly one JSON value (whitespace
// around it allowed) yields null rather than an error, and an "error" member on success is kept as
// data. Bad UTF-8 inside strings, keys included, becomes U+FFFD (the three-byte "\xed\xa0\x80"
// gives three), but a bad byte outside any string makes the body unparsable, so null. Outside 2xx,
// a string "error" member is the text, even when empty. Anything else gives a fixed prefix with
// the status and its phrase, e.g. "(502 Bad Gateway)".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadApiResponse,
    ::testing::Values(
        AnswerCase{"EmptyBody", 200, "", "null", ""},
        AnswerCase{"BlankBody", 200, " \r\n", "null", ""},
        AnswerCase{"NotJson", 200, "<html>ok</html>", "null", ""},
        AnswerCase{"TrailingText", 200, R"({"a":1} x)", "null", ""},
        AnswerCase{"TwoValues", 200, "1 2", "null", ""},
        AnswerCase{"SpaceAround", 200, "\n {\"a\":1} \n", R"({"a":1})", ""},
        AnswerCase{"ErrorMemberOnSuccess", 200, R"({"error":"x"})", R"({"error":"x"})", ""},
        AnswerCase{"Text", 201, R"("done")", R"("done")", ""},
        AnswerCase{"Array", 299, "[1,2]", "[1,2]", ""},
        AnswerCase{"NoContent", 204, "", "null", ""},
        AnswerCase{"BadUtf8", 200, "{\"a\":\"x\xffy\"}", "{\"a\":\"x\uFFFDy\"}", ""},
        AnswerCase{"BadUtf8InKey", 200, "{\"\xe3\x81\":[\"\xed\xa0\x80\"]}",
                   "{\"\uFFFD\":[\"\uFFFD\uFFFD\uFFFD\"]}", ""},
        AnswerCase{"BadUtf8OutsideText", 200, "{\"a\":1}\xff", "null", ""},
        AnswerCase{"Utf8Text", 200, R"({"名前":"議事録 2024.pdf"})",
                   R"({"名前":"議事録 2024.pdf"})", ""},
        AnswerCase{"ServiceError", 404, R"({"error":"見つかりません"})", std::nullopt,
                   "見つかりません"},
        AnswerCase{"EmptyServiceError", 403, R"({"error":""})", std::nullopt, ""},
        AnswerCase{"BadUtf8Error", 400, "{\"error\":\"a\xc3(\"}", std::nullopt, "a\uFFFD("},
        AnswerCase{"NumberError", 500, R"({"error":5})", std::nullopt,
                   "サーバーエラー (500 Internal Server Error)"},
        AnswerCase{"HtmlError", 500, "<html>oops</html>", std::nullopt,
                   "サーバーエラー (500 Internal Server Error)"},
        AnswerCase{"ErrorInArray", 502, R"([{"error":"x"}])", std::nullopt,
                   "サーバーエラー (502 Bad Gateway)"},
        AnswerCase{"Redirect", 302, "", std::nullopt, "サーバーエラー (302 Found)"},
        AnswerCase{"Informational", 199, "{}", std::nullopt,
                   "サーバーエラー (199 <unknown status code>)"},
        AnswerCase{"UnknownCode", 599, "", std::nullopt,
                   "サーバーエラー (599 <unknown status code>)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PhraseCase {
  long status;
  const char* phrase;
};
class ReasonPhrase : public ::testing::TestWithParam<PhraseCase> {};
// reason_phrase takes a long, so zero, negative and four-digit codes are checked alongside the
// listed ones.
TEST_P(ReasonPhrase, IsTheStandardOne) {
  EXPECT_EQ(service::reason_phrase(GetParam().status), GetParam().phrase);
}
// Unlisted codes inside known ranges (104, 306, 419, 509) give "<unknown status code>", as do 0,
// -200 and 1000. Note that 203 is expected without a hyphen.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReasonPhrase,
    ::testing::Values(
        PhraseCase{100, "Continue"}, PhraseCase{103, "Early Hints"}, PhraseCase{200, "OK"},
        PhraseCase{203, "Non Authoritative Information"}, PhraseCase{206, "Partial Content"},
        PhraseCase{207, "Multi-Status"}, PhraseCase{226, "IM Used"},
        PhraseCase{308, "Permanent Redirect"}, PhraseCase{404, "Not Found"},
        PhraseCase{413, "Payload Too Large"}, PhraseCase{416, "Range Not Satisfiable"},
        PhraseCase{418, "I'm a teapot"}, PhraseCase{422, "Unprocessable Entity"},
        PhraseCase{425, "Too Early"}, PhraseCase{451, "Unavailable For Legal Reasons"},
        PhraseCase{502, "Bad Gateway"}, PhraseCase{511, "Network Authentication Required"},
        PhraseCase{104, "<unknown status code>"}, PhraseCase{306, "<unknown status code>"},
        PhraseCase{419, "<unknown status code>"}, PhraseCase{509, "<unknown status code>"},
        PhraseCase{0, "<unknown status code>"}, PhraseCase{-200, "<unknown status code>"},
        PhraseCase{1000, "<unknown status code>"}));

// --- the session slot ----------------------------------------------------------------------

TEST(SessionSlot, EmptySlotAnswersNotConnected) {
  // A default AppState holds no session, so current_session fails with a fixed text rather than
  // returning a client.
  service::AppState state;
  auto session = service::current_session(state);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), "未接続です。ログインしてください");
}

// take() hands over what the slot held and leaves it empty; a copy taken before stays whole.
TEST(SessionSlot, TakeEmptiesTheSlotAndAnswersWhatItHeld) {
  service::AppState state;
  // take on an empty slot yields nullopt rather than failing.
  EXPECT_FALSE(state.session_slot.take().has_value());
  service::store_session(state, service::new_api_client(nullptr, "https://h", cookie("c"), "/r"));
  // Read out before take, so the test can check it survives the slot being emptied.
  auto copy = service::current_session(state);
  ASSERT_TRUE(copy.ok());

  std::optional<service::ApiClient> taken = state.session_slot.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->credential.value, "c");
  EXPECT_EQ(taken->account_root, "/r");
  EXPECT_FALSE(state.session_slot.current().has_value());
  EXPECT_FALSE(state.session_slot.take().has_value());
  EXPECT_EQ(copy->base_url, "https://h");
  // Once emptied, the slot answers exactly as a never-filled one.
  EXPECT_EQ(service::current_session(state).error(), "未接続です。ログインしてください");
}

// A server that answers each request with the credential it was sent.
void who_routes(const std::string& server_name, httplib::Server& s) {
  // Matches every GET path. A header that was not sent comes back as an empty string, which later
  // checks compare against.
  s.Get(".*", [server_name](const httplib::Request& req, httplib::Response& res) {
    json answer = {{"server", server_name},
                   {"path", req.path},
                   {"authorization", req.get_header_value("Authorization")},
                   {"cookie", req.get_header_value("Cookie")}};
    res.set_content(compact(answer), "application/json");
  });
}

class SessionRequests : public ::testing::Test {
 protected:
  NoProxyEnv no_proxy_;
  // Two servers that differ only in the name they report, so each answer shows which client sent
  // the request.
  TestHttpServer first_{[](httplib::Server& s) { who_routes("first", s); }};
  TestHttpServer second_{[](httplib::Server& s) { who_routes("second", s); }};
};

TEST_F(SessionRequests, ACopyOutlivesTheSessionThatReplacesIt) {
  service::AppState state;
  // The surrounding spaces and trailing slash are removed by build_http_client, so requests go to
  // the bare origin.
  auto signed_in = service::build_http_client(" " + first_.origin() + "/ ", bearer("old"));
  ASSERT_TRUE(signed_in.ok());
  service::store_session(state, *signed_in);
  EXPECT_EQ(signed_in->credential.value, "old");  // the caller keeps its client

  auto copy = service::current_session(state);
  ASSERT_TRUE(copy.ok());
  auto next = service::build_http_client(second_.origin(), cookie("new"));
  ASSERT_TRUE(next.ok());
  service::store_session(state, *next);
  signed_in = fail("dropped");  // only the copy still holds the first client
  next = fail("dropped");

  // The early copy still reaches the first server with the old bearer token, though the slot now
  // holds the second client.
  auto answer = service::send_api_request(
      *copy, service::authed_request(*copy, net::Method::Get, "/api/list"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["server"], "first");
  EXPECT_EQ((*answer)["path"], "/api/list");
  EXPECT_EQ((*answer)["authorization"], "Bearer old");

  auto current = service::current_session(state);
  ASSERT_TRUE(current.ok());
  answer = service::send_api_request(*current,
                                     service::authed_request(*current, net::Method::Get, "/x"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["server"], "second");
  EXPECT_EQ((*answer)["cookie"], "session=new");
  // A cookie client sends no Authorization header at all.
  EXPECT_EQ((*answer)["authorization"], "");

  // Emptying the slot leaves running copies working too.
  state.session_slot.take();
  answer = service::send_api_request(*current,
                                     service::authed_request(*current, net::Method::Get, "/y"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["path"], "/y");
}

TEST_F(SessionRequests, ServiceErrorsAndTransportFailuresBecomeTexts) {
  TestHttpServer service([](httplib::Server& s) {
    s.Get("/api/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error":"ファイルがありません"})", "application/json");
    });
  });
  // Announces a 100-byte body but writes only its first few bytes, so the transfer cannot
  // complete.
  RawServer cut([](RawServer::Conn& c) {
    c.write(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":");
  });
  auto client = service::build_http_client(service.origin(), bearer("t"));
  ASSERT_TRUE(client.ok());
  auto answer = service::send_api_request(
      *client, service::authed_request(*client, net::Method::Get, "/api/missing"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "ファイルがありません");

  // A body that breaks off is the client's failure, not a null answer.
  auto cut_client = service::build_http_client(cut.url(""), bearer("t"));
  answer = service::send_api_request(
      *cut_client, service::authed_request(*cut_client, net::Method::Get, "/api/list"));
  ASSERT_FALSE(answer.ok());
  // The transport's own error text is expected, and it mentions "partial".
  EXPECT_NE(answer.error().find("partial"), std::string::npos) << answer.error();

  // With an empty base address the URL is the bare path, which cannot be sent.
  auto no_address = service::build_http_client("  /", bearer("t"));
  // Two characters that trim to an empty base address still build a client; the failure shows only
  // when sending.
  ASSERT_TRUE(no_address.ok());
  answer = service::send_api_request(
      *no_address, service::authed_request(*no_address, net::Method::Get, "/api/list"));
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(SessionRequests, ACredentialWithALineBreakFailsWhenSent) {
  RawServer server(
      [](RawServer::Conn& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"); });
  // Carriage return, line feed and another control byte (0x01), in both credential kinds.
  for (auto credential : {bearer("tok\r\nX-Injected: 1"), cookie("v\nX: 1"), bearer("a\x01")}) {
    auto client = service::build_http_client(server.url(""), credential);
    ASSERT_TRUE(client.ok());
    auto answer = service::send_api_request(
        *client, service::authed_request(*client, net::Method::Get, "/api/list"));
    ASSERT_FALSE(answer.ok());
    EXPECT_FALSE(answer.error().empty());
    // The error must not echo the credential. Only "tok" is searched for, and only the first
    // credential contains it.
    EXPECT_EQ(answer.error().find("tok"), std::string::npos) << "the credential is shown";
  }
  // No request head reached the server, so each bad credential was refused before anything was
  // written.
  EXPECT_TRUE(server.heads().empty());
  // A tab is no control character here.
  auto client = service::build_http_client(server.url(""), bearer("a\tb"));
  EXPECT_TRUE(
      service::send_api_request(*client, service::authed_request(*client, net::Method::Get, "/"))
          .ok());
}

TEST_F(SessionRequests, JsonAnswersAreAskedCompressedStreamedBodiesAsSent) {
  testsvc::TestService svc;
  ASSERT_TRUE(svc.start().ok());
  const std::string id = svc.store().add_account({.email = "z@example.com", .root = "/z"});
  // 100,000 bytes of 'a' followed by a 13-byte JSON text, 100,013 bytes in all: large, and ending
  // as if it were JSON.
  const std::string text = std::string(100'000, 'a') + "{\"json\":true}";
  svc.store().put_file(id, "notes.json", text);
  auto client = service::build_http_client(svc.base_url(), bearer(svc.store().add_token(id)));
  ASSERT_TRUE(client.ok()) << client.error();

  auto listing = service::send_api_request(
      *client, service::authed_request(*client, net::Method::Get, "/api/list?path=%2Fz"));
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ((*listing)["files"][0]["name"], "notes.json");
  // The listing command's own road, which writes the answer from the reply's text.
  client->account_root = "/z";
  auto answer = service::list_answer(*client, "/z");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(parse_json(answer->text)["files"][0]["rel"], "/notes.json");

  // A download is a stream whose bytes and length matter as they are stored.
  auto stream = client->net_client->open(service::authed_request(
      *client, net::Method::Get, "/api/download?path=" + net::url_encode("/z/notes.json")));
  ASSERT_TRUE(stream.ok()) << stream.error();
  // The download asks for no compression, so no Content-Encoding comes back and the length is the
  // stored 100,013 bytes.
  EXPECT_EQ((*stream)->head().header("Content-Encoding"), std::nullopt);
  EXPECT_EQ((*stream)->head().content_length(), text.size());
  std::string body, chunk;
  while (true) {
    // read yields false at the end of the body; otherwise the next bytes are left in chunk.
    auto more = (*stream)->read(chunk);
    ASSERT_TRUE(more.ok()) << more.error();
    if (!*more) break;
    body += chunk;
  }
  EXPECT_EQ(body, text);

  auto lists = svc.log().requests_to("/api/list");
  auto downloads = svc.log().requests_to("/api/download");
  // One list request from send_api_request and one from list_answer; both asked for "gzip, br",
  // while the opened stream asked for no encoding.
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(lists[0].header("Accept-Encoding"), "gzip, br");
  EXPECT_EQ(lists[1].header("Accept-Encoding"), "gzip, br");
  EXPECT_EQ(downloads[0].header("Accept-Encoding"), std::nullopt);
}

// A JSON answer is bounded once decoded: the service's gzip of a body of blanks is small on
// the wire whatever it holds.
TEST_F(SessionRequests, AJsonAnswerHoldsAtMostItsBoundDecoded) {
  testsvc::TestService svc;
  ASSERT_TRUE(svc.start().ok());
  const std::string id = svc.store().add_account({.email = "z@example.com", .root = "/z"});
  auto client = service::build_http_client(svc.base_url(), bearer(svc.store().add_token(id)));
  ASSERT_TRUE(client.ok()) << client.error();
  auto list = [&] {
    return service::send_api_request(
        *client, service::authed_request(*client, net::Method::Get, "/api/list?path=%2Fz"));
  };

  // Exactly kMaxJsonReplyBytes long: "{}" plus the limit minus 2 blanks, which parses to {}.
  std::string padded = "{}" + std::string(service::kMaxJsonReplyBytes - 2, ' ');
  svc.faults().add({.path = "/api/list", .status = 200, .body = padded});
  auto fits = list();
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(compact(*fits), "{}");

  // One byte over the limit fails with net::kReplyTooLarge rather than producing a parse result.
  padded.push_back(' ');
  svc.faults().add({.path = "/api/list", .status = 200, .body = std::move(padded)});
  auto over = list();
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), net::kReplyTooLarge);
  // Both requests asked for compression, so the bound applies to the decoded size, not to the
  // bytes on the wire.
  for (const auto& sent : svc.log().requests_to("/api/list"))
    EXPECT_EQ(sent.header("Accept-Encoding"), "gzip, br");
}

// A server that takes a session's request and never answers fails it once nothing has moved
// (here for two seconds in place of the five minutes), not after the hour of a whole reply.
TEST_F(SessionRequests, ARequestNeverAnsweredFailsOnceNothingMoves) {
  RawServer silent([](RawServer::Conn& c) { c.wait_stop(30'000); });
  net::ClientOptions options = service::session_client_options();
  // Defaults: a whole reply may take an hour in total but fails after 300 seconds without
  // progress; streamed replies share that 300-second stall limit.
  EXPECT_EQ(options.whole_reply.total_ms, 3'600'000);
  EXPECT_EQ(options.whole_reply.low_speed_s, 300);
  EXPECT_EQ(options.streamed_reply.low_speed_s, 300);
  // Only the stall limit is lowered to 2 seconds; the hour-long total stays.
  options.whole_reply.low_speed_s = 2;
  auto net_client = net::HttpClient::create(options);
  ASSERT_TRUE(net_client.ok()) << net_client.error();
  service::ApiClient client = service::new_api_client(*net_client, silent.url(""), bearer("t"), "");

  const auto start = std::chrono::steady_clock::now();
  auto answer = service::send_api_request(
      client, service::authed_request(client, net::Method::Get, "/api/list"));
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("Timeout"), std::string::npos) << answer.error();
  // 20 seconds leaves room above the 2-second stall limit while staying far below the hour total.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace cv
