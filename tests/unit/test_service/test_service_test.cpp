// The test service itself: its checks of what a client sends, the credential, the faults, the
// folder tree and the program, driven by raw HTTP requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "service/seed.hpp"
#include "service/test_service.hpp"
#include "support/loopback_socket.hpp"
#include "support/service_program.hpp"
#include "support/usual_tree.hpp"

extern char** environ;

namespace cv::testsvc {
namespace {

using test::ServiceProgram;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each test gets a freshly started service with one account rooted at /home/u1 and one bearer
// token for it.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.start().ok());
    account = svc.store().add_account({.email = "u1@example.com", .root = "/home/u1"});
    token = svc.store().add_token(account);
  }

  httplib::Client client() {
    httplib::Client c(svc.base_url());
    // Targets go out exactly as written, so tests can send both correct and deliberately wrong
    // encodings for the service to judge.
    c.set_url_encode(false);
    return c;
  }
  httplib::Headers auth() { return {{"Authorization", "Bearer " + token}}; }

  // Sends exactly the given headers, so an empty set sends no credential at all.
  httplib::Result get(const std::string& target, httplib::Headers headers) {
    return client().Get(target, headers);
  }
  // The one-argument form always adds the account's bearer token.
  httplib::Result get(const std::string& target) { return get(target, auth()); }
  httplib::Result post(const std::string& target, const std::string& body,
                       const std::string& type = "application/json") {
    // Posts always carry the bearer token; the content type defaults to JSON.
    return client().Post(target, auth(), body, type);
  }
  // Assumes a response arrived; callers check the result first.
  static json body_of(const httplib::Result& r) { return parse_json(r->body); }

  TestService svc;
  std::string account;
  std::string token;
};

// --- what a client must send ---------------------------------------------------------------

struct Breach {
  const char* name;
  const char* method;
  // Sent as written, since the client does no URL encoding.
  std::string target;
  std::string body;
  std::string content_type;  // "" for none
  httplib::Headers headers;  // in place of the valid credential when not empty
  // A fragment that must appear both in the 400 body's "error" and in the first recorded
  // violation.
  const char* violation;
};

// gtest prints the case's name on failure instead of a byte dump of the struct.
void PrintTo(const Breach& b, std::ostream* os) { *os << b.name; }

class TestServiceChecks : public ServiceFixture, public ::testing::WithParamInterface<Breach> {};

TEST_P(TestServiceChecks, RefusesAndRecordsTheBreach) {
  const Breach& b = GetParam();
  // A case with its own headers replaces the valid credential entirely, which lets the credential
  // cases send none or two.
  httplib::Headers headers = b.headers.empty() ? auth() : b.headers;
  // httplib's Get takes no content type, so for a GET it goes in as a plain header; a POST passes
  // it as the body's type.
  if (std::string(b.method) == "GET" && !b.content_type.empty())
    headers.emplace("Content-Type", b.content_type);
  httplib::Result r = std::string(b.method) == "GET"
                          ? get(b.target, headers)
                          : client().Post(b.target, headers, b.body, b.content_type);
  // Prints the transport error when no answer came back.
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 400);
  EXPECT_THAT(body_of(r).value("error", ""), HasSubstr(b.violation));
  // The breach must be recorded as a violation, not just answered with 400.
  auto violations = svc.log().violations();
  ASSERT_FALSE(violations.empty());
  EXPECT_THAT(violations[0].text, HasSubstr(b.violation));
  // The logged request carries the same 400 status.
  EXPECT_EQ(svc.log().requests().at(0).status, 400);
}

// Defined above the instantiation in the same file, so it is constructed before the case values
// take its c_str pointer.
const std::string kNotEncoded = "is not encoded as the client must";

INSTANTIATE_TEST_SUITE_P(
    Breaches, TestServiceChecks,
    ::testing::Values(
        Breach{"PlusForBlank",
               "GET",
               "/api/list?path=%2Fhome%2Fu1+a",
               "",
               "",
               {},
               kNotEncoded.c_str()},
        Breach{"LowerCaseHex", "GET", "/api/list?path=%2fhome", "", "", {}, kNotEncoded.c_str()},
        Breach{"NeedlessEscape", "GET", "/api/list?path=%41", "", "", {}, kNotEncoded.c_str()},
        Breach{"RawSlash", "GET", "/api/list?path=/home/u1", "", "", {}, kNotEncoded.c_str()},
        Breach{"RawNonAscii", "GET", "/api/search?q=\xC3\xA9", "", "", {}, kNotEncoded.c_str()},
        Breach{"DanglingPercent", "GET", "/api/list?path=%2", "", "", {}, kNotEncoded.c_str()},
        Breach{"MemberWithoutValue", "GET", "/api/list?path", "", "", {}, "is not key=value"},
        Breach{"EmptyMember", "GET", "/api/list?path=&&x=1", "", "", {}, "is not key=value"},
        Breach{"MissingMember",
               "GET",
               "/api/list",
               "",
               "",
               {},
               "the query member \"path\" is missing"},
        Breach{"ContentTypeOnGet",
               "GET",
               "/api/list?path=",
               "",
               "application/json",
               {},
               "a Content-Type without a body"},
        Breach{"UnsortedKeys",
               "POST",
               "/api/mkdir",
               R"({"path":"/home/u1","name":"a"})",
               "application/json",
               {},
               "not compact JSON with its keys in ascending byte order"},
        Breach{"BlanksInJson",
               "POST",
               "/api/mkdir",
               R"({"name": "a","path":"/home/u1"})",
               "application/json",
               {},
               "not compact JSON"},
        Breach{"EscapedNonAscii",
               "POST",
               "/api/mkdir",
               R"({"name":"\u00e9","path":"/home/u1"})",
               "application/json",
               {},
               "not compact JSON"},
        Breach{"NotAnObject",
               "POST",
               "/api/mkdir",
               "[1]",
               "application/json",
               {},
               "is not one JSON object"},
        Breach{"CharsetOnJson",
               "POST",
               "/api/mkdir",
               R"({"name":"a","path":"/home/u1"})",
               "application/json; charset=utf-8",
               {},
               "expected \"application/json\""},
        Breach{"FormForJson",
               "POST",
               "/api/mkdir",
               R"({"name":"a","path":"/home/u1"})",
               "application/x-www-form-urlencoded",
               {},
               "expected \"application/json\""},
        Breach{"BasicCredential",
               "GET",
               "/api/list?path=",
               "",
               "",
               {{"Authorization", "Basic dTpw"}},
               "Authorization is not \"Bearer <token>\""},
        Breach{"TwoCredentials",
               "GET",
               "/api/list?path=",
               "",
               "",
               {{"Authorization", "Bearer x"}, {"Cookie", "session=y"}},
               "both Authorization and Cookie sent"},
        Breach{"OtherCookie",
               "GET",
               "/api/list?path=",
               "",
               "",
               {{"Cookie", "theme=dark"}},
               "Cookie is not \"session=<value>\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each request is logged with method, path and raw query kept apart, along with its headers, body
// and final status.
TEST_F(ServiceFixture, RecordsEveryRequestAsItArrived) {
  ASSERT_TRUE(get("/api/list?path=%2Fhome%2Fu1"));
  // A blank inside a JSON string value is allowed; compactness concerns only what lies between
  // tokens.
  ASSERT_TRUE(post("/api/mkdir", R"({"name":"a b","path":"/home/u1"})"));
  auto log = svc.log().requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/list");
  EXPECT_EQ(log[0].query, "path=%2Fhome%2Fu1");
  // The header is asked for in lower case but sent as "Authorization", so the lookup ignores case.
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, R"({"name":"a b","path":"/home/u1"})");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  EXPECT_EQ(log[1].status, 200);
  // Correct requests record no violation.
  EXPECT_THAT(svc.log().violations(), IsEmpty());
}

// --- the credential --------------------------------------------------------------------------

struct CredentialCase {
  const char* name;
  std::string header;  // "Authorization" or "Cookie"; "" for none
  // Placeholders are replaced with the account's real token or session before sending.
  std::string value;   // "{token}" and "{session}" are the account's own
  int status;
  const char* error;  // "" when the listing is answered
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

class TestServiceCredential : public ServiceFixture,
                              public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(TestServiceCredential, AnswersTheAccountOr401) {
  const auto& c = GetParam();
  // A session is made for every case, whether or not the case uses it.
  std::string session = svc.store().add_session(account);
  std::string value = c.value;
  // 7 is the length of "{token}"; "Bearer {token}x" becomes the real token with an extra "x", a
  // wrong token.
  if (value.find("{token}") != std::string::npos) value.replace(value.find("{token}"), 7, token);
  if (value.find("{session}") != std::string::npos)
    value.replace(value.find("{session}"), 9, session);
  httplib::Headers headers;
  // An empty header name sends no credential at all.
  if (!c.header.empty()) headers.emplace(c.header, value);
  auto r = get("/api/list?path=", headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, c.status);
  if (c.status == 200) {
    EXPECT_EQ(body_of(r)["path"], "/home/u1");
  } else {
    // A refusal's body is exactly one "error" member.
    EXPECT_EQ(body_of(r), (json{{"error", c.error}}));
  }
  // A wrong or missing credential is answered with 401 but counts as no violation of the client
  // rules.
  EXPECT_THAT(svc.log().violations(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, TestServiceCredential,
    ::testing::Values(
        CredentialCase{"Token", "Authorization", "Bearer {token}", 200, ""},
        CredentialCase{"Cookie", "Cookie", "session={session}", 200, ""},
        CredentialCase{"None", "", "", 401, "ログインが必要です"},
        CredentialCase{"WrongToken", "Authorization", "Bearer {token}x", 401, "トークンが無効です"},
        CredentialCase{"EmptyToken", "Authorization", "Bearer ", 401, "トークンが無効です"},
        CredentialCase{"WrongSession", "Cookie", "session=nope", 401,
                       "セッションの有効期限が切れました。再度ログインしてください"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceFixture, PathsOutsideTheInterfaceNeedNoCredential) {
  // No credential is sent, yet the answer is 404, not 401: paths outside the interface skip the
  // credential check.
  auto r = get("/desktop/latest.json", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // A POST to a GET route answers 405.
  auto wrong_method = post("/api/list?path=", "");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
}

// --- faults ----------------------------------------------------------------------------------

TEST_F(ServiceFixture, FaultAnswersForItsCountThenTheRouteAnswers) {
  // A fault with a count answers in place of the route that many times, then the route answers
  // again.
  svc.faults().add({.path = "/api/list",
                    .status = 503,
                    .body = "<h1>busy</h1>",
                    .content_type = "text/html",
                    .times = 2});
  for (int i = 0; i < 2; ++i) {
    auto r = get("/api/list?path=");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "<h1>busy</h1>");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
  }
  auto r = get("/api/list?path=");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto log = svc.log().requests();
  // Faulted answers are logged like any other request.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].status, 503);
  EXPECT_EQ(log[2].status, 200);
}

TEST_F(ServiceFixture, FaultMatchesItsMethodAndPathOnly) {
  // kAlways keeps the fault for every request; only POSTs to /api/mkdir match it.
  svc.faults().add(
      {.path = "/api/mkdir", .method = "POST", .status = 500, .times = Fault::kAlways});
  // No method is given, so this fault matches the GET below.
  svc.faults().add({.path = "/api/thumb", .status = 200, .body = "PNG"});
  // Other routes are untouched by both faults.
  EXPECT_EQ(get("/api/list?path=")->status, 200);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(post("/api/mkdir", R"({"name":"a","path":""})")->status, 500);
  auto thumb = get("/api/thumb?path=x");
  EXPECT_EQ(thumb->status, 200);
  EXPECT_EQ(thumb->body, "PNG");
  // Clearing removes every fault, so the same request now reaches the route.
  svc.faults().clear();
  EXPECT_EQ(post("/api/mkdir", R"({"name":"a","path":""})")->status, 200);
}

TEST_F(ServiceFixture, RedirectFault) {
  svc.faults().add({.path = "/api/list",
                    .redirect_to = "http://127.0.0.2:9/api/list?path=",
                    .redirect_status = 307});
  // httplib's client does not follow redirects unless told to, so the 307 itself is seen.
  auto r = get("/api/list?path=");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(r->get_header_value("Location"), "http://127.0.0.2:9/api/list?path=");
}

TEST_F(ServiceFixture, DelayFaultKeepsTheRoutesAnswer) {
  // A fault that only delays leaves the status unset, so the route's own answer follows after the
  // wait.
  svc.faults().add({.path = "/api/list", .delay = std::chrono::milliseconds(50)});
  auto r = get("/api/list?path=");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r)["path"], "/home/u1");
}

TEST_F(ServiceFixture, StopEndsADelayInProgress) {
  svc.faults().add({.path = "/api/list", .delay = std::chrono::hours(1)});
  auto pending = std::async(std::launch::async, [this] { return get("/api/list?path="); });
  // Waits until the service has recorded the request, so the stop below comes while the handler is
  // inside its hour-long delay.
  ASSERT_TRUE(svc.log().wait_for(1, std::chrono::seconds(30)));
  svc.stop();  // would wait out the hour if the delay ignored it
  // The test passes by getting here at all; the result of the request is not checked.
  pending.wait();
}

// Reads everything a raw GET gets until the service closes the connection.
std::string raw_get(int port, const std::string& target, const std::string& token) {
  // A raw socket is used so a body cut short of its announced length is still read as it arrived,
  // rather than rejected by a client library.
  const os::UniqueFd socket = test::tcp_socket();
  // An empty reply stands for a failed socket or connection.
  if (!socket || !test::connect_loopback(socket.get(), static_cast<uint16_t>(port))) return {};
  const int fd = socket.get();
  // No "Connection: close" is sent, so the read loop ends only when the service closes the
  // connection.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                        token + "\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string out;
  char buf[4096];
  // Stops at end of stream (0) or on error (-1).
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST_F(ServiceFixture, CutFaultAnnouncesTheWholeBodyAndClosesEarly) {
  const std::string body = R"({"folders":[],"files":[],"path":"/home/u1"})";
  // The header announces the whole body, but only its first 10 bytes, {"folders", are written
  // before the connection closes.
  svc.faults().add({.path = "/api/list", .status = 200, .body = body, .cut_after = 10});
  std::string reply = raw_get(svc.port(), "/api/list?path=", token);
  size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << reply;
  EXPECT_THAT(reply.substr(0, end), HasSubstr("Content-Length: " + std::to_string(body.size())));
  EXPECT_EQ(reply.substr(end + 4), body.substr(0, 10));
}

TEST_F(ServiceFixture, CutFaultAppliesToTheRoutesAnswer) {
  // With no body of its own, the cut applies to the route's listing; its first key in byte order
  // is "files", so five bytes give {"fil.
  svc.faults().add({.path = "/api/list", .cut_after = 5});
  std::string reply = raw_get(svc.port(), "/api/list?path=", token);
  size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << reply;
  EXPECT_EQ(reply.substr(end + 4), R"({"fil)");
}

// --- the folder tree -------------------------------------------------------------------------

TEST_F(ServiceFixture, ListsAFolderWithItsEntries) {
  // Two files and an empty folder below the root, each file with a fixed modification time.
  svc.store().put_file(account, "docs/a.txt", "hello", "2024-01-02T03:04:05Z");
  svc.store().put_folder(account, "docs/empty");
  svc.store().put_file(account, "b.bin", std::string(3, 'x'), "2024-01-02T03:04:05Z");
  auto r = get("/api/list?path=%2Fhome%2Fu1%2Fdocs");
  ASSERT_EQ(r->status, 200);
  json listing = body_of(r);
  EXPECT_EQ(listing["path"], "/home/u1/docs");
  ASSERT_EQ(listing["folders"].size(), 1u);
  EXPECT_EQ(listing["folders"][0]["name"], "empty");
  EXPECT_EQ(listing["folders"][0]["type"], "folder");
  EXPECT_EQ(listing["folders"][0]["empty"], true);
  // An empty folder's entry carries no file_count member.
  EXPECT_FALSE(listing["folders"][0].contains("file_count"));
  EXPECT_EQ(
      listing["files"],
      json::parse(
          R"([{"last_modified":"2024-01-02T03:04:05Z","name":"a.txt","path":"/home/u1/docs/a.txt",)"
          R"("size":5,"type":"file"}])"));

  // An empty path lists the root; "docs" there counts everything beneath it: 5 bytes, one file
  // (a.txt) and one folder (empty).
  json root = body_of(get("/api/list?path="));
  EXPECT_EQ(root["path"], "/home/u1");
  ASSERT_EQ(root["folders"].size(), 1u);
  EXPECT_EQ(root["folders"][0]["size"], 5);
  EXPECT_EQ(root["folders"][0]["file_count"], 1);
  EXPECT_EQ(root["folders"][0]["folder_count"], 1);
  EXPECT_EQ(root["folders"][0]["empty"], false);
  EXPECT_EQ(root["files"][0]["name"], "b.bin");
}

TEST_F(ServiceFixture, ListingIsCompactJsonWithEntriesInPathOrder) {
  // A quote and a tab in names test the JSON escaping of the listing.
  for (const char* name : {"b.txt", "a \"quoted\".txt", "c\ttab.txt"})
    svc.store().put_file(account, std::string("d/") + name, "x");
  svc.store().put_folder(account, "d/z");
  svc.store().put_folder(account, "d/y");
  auto r = get("/api/list?path=%2Fhome%2Fu1%2Fd");
  ASSERT_EQ(r->status, 200);
  json listing = body_of(r);
  // The body must equal its own compact re-serialization: keys sorted, nothing between tokens.
  EXPECT_EQ(r->body, compact(listing));  // keys in ascending order, nothing between the tokens
  std::vector<std::string> names;
  for (const char* kind : {"folders", "files"})
    for (const json& e : listing[kind]) names.push_back(e["name"]);
  // Folders come first, then files, each sorted by name.
  EXPECT_THAT(names, ::testing::ElementsAre("y", "z", "a \"quoted\".txt", "b.txt", "c\ttab.txt"));
}

struct ListCase {
  const char* name;
  std::string query;
  int status;
  const char* path_or_error;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class TestServiceList : public ServiceFixture, public ::testing::WithParamInterface<ListCase> {};

TEST_P(TestServiceList, ResolvesThePathInsideTheRoot) {
  svc.store().put_file(account, "docs/a.txt", "hello");
  const auto& c = GetParam();
  auto r = get("/api/list?path=" + c.query);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, c.status);
  json v = body_of(r);
  // A success is checked by the resolved path and a failure by its error text.
  EXPECT_EQ(c.status == 200 ? v["path"] : v["error"], c.path_or_error);
}

// Empty or trailing-slash paths resolve to the root, a missing leading slash is allowed, a file is
// 400, and a path outside the root or escaping by ".." answers 404 exactly like a missing folder.
INSTANTIATE_TEST_SUITE_P(
    Paths, TestServiceList,
    ::testing::Values(
        ListCase{"Empty", "", 200, "/home/u1"}, ListCase{"Root", "%2Fhome%2Fu1", 200, "/home/u1"},
        ListCase{"RootTrailingSlash", "%2Fhome%2Fu1%2F", 200, "/home/u1"},
        ListCase{"WithoutLeadingSlash", "home%2Fu1%2Fdocs", 200, "/home/u1/docs"},
        ListCase{"AFile", "%2Fhome%2Fu1%2Fdocs%2Fa.txt", 400, "フォルダではありません"},
        ListCase{"Missing", "%2Fhome%2Fu1%2Fnone", 404, "フォルダが見つかりません"},
        ListCase{"OutsideTheRoot", "%2Fhome%2Fu2", 404, "フォルダが見つかりません"},
        ListCase{"DotDot", "%2Fhome%2Fu1%2F..%2Fu2", 404, "フォルダが見つかりません"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChangeCase {
  const char* name;
  const char* target;
  std::string body;
  int status;
  const char* error;  // "" on success
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class TestServiceChange : public ServiceFixture,
                          public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(TestServiceChange, RefusesWhatCannotBeDone) {
  // Each case starts from the shared seeded tree for the account.
  test::seed_usual_tree(svc.store(), account);
  const auto& c = GetParam();
  auto r = post(c.target, c.body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, c.status) << r->body;
  // Only a non-empty error is compared; an empty error marks a case that succeeds.
  if (*c.error) {
    EXPECT_EQ(body_of(r), (json{{"error", c.error}}));
  }
  // Refused changes are the service's answers, not client breaches, so no violation is recorded.
  EXPECT_THAT(svc.log().violations(), IsEmpty());
}

// Name clashes answer 409; renaming to its own name succeeds; a name of only a blank counts as
// empty; a negative size and a non-string name are rejected as bad parameters.
INSTANTIATE_TEST_SUITE_P(
    Changes, TestServiceChange,
    ::testing::Values(
        ChangeCase{"MkdirEmptyName", "/api/mkdir", R"({"name":"","path":"/home/u1"})", 400,
                   "フォルダ名を入力してください"},
        ChangeCase{"MkdirSlash", "/api/mkdir", R"({"name":"a/b","path":"/home/u1"})", 400,
                   "フォルダ名に使用できない文字が含まれています"},
        ChangeCase{"MkdirDotDot", "/api/mkdir", R"({"name":"..","path":"/home/u1"})", 400,
                   "フォルダ名に使用できない文字が含まれています"},
        ChangeCase{"MkdirExisting", "/api/mkdir", R"({"name":"docs","path":"/home/u1"})", 409,
                   "同じ名前の項目が既に存在します"},
        ChangeCase{"MkdirInAFile", "/api/mkdir", R"({"name":"x","path":"/home/u1/docs/a.txt"})",
                   400, "フォルダではありません"},
        ChangeCase{"MkdirOutside", "/api/mkdir", R"({"name":"x","path":"/home/u2"})", 404,
                   "フォルダが見つかりません"},
        ChangeCase{"MkdirNotText", "/api/mkdir", R"({"name":1,"path":"/home/u1"})", 400,
                   "パラメータが不正です"},
        ChangeCase{"RenameToExisting", "/api/rename",
                   R"({"new_name":"b.txt","path":"/home/u1/docs/a.txt","type":"file"})", 409,
                   "同じ名前の項目が既に存在します"},
        ChangeCase{"RenameWrongType", "/api/rename",
                   R"({"new_name":"c","path":"/home/u1/docs","type":"file"})", 400,
                   "種類が一致しません"},
        ChangeCase{"RenameRoot", "/api/rename",
                   R"({"new_name":"c","path":"/home/u1","type":"folder"})", 400,
                   "ルートフォルダは変更できません"},
        ChangeCase{"RenameMissing", "/api/rename",
                   R"({"new_name":"c","path":"/home/u1/x","type":"file"})", 404,
                   "項目が見つかりません"},
        ChangeCase{"RenameEmpty", "/api/rename",
                   R"({"new_name":" ","path":"/home/u1/docs","type":"folder"})", 400,
                   "名前を入力してください"},
        ChangeCase{"RenameToItself", "/api/rename",
                   R"({"new_name":"a.txt","path":"/home/u1/docs/a.txt","type":"file"})", 200, ""},
        ChangeCase{"DeleteRoot", "/api/delete", R"({"path":"/home/u1","type":"folder"})", 400,
                   "ルートフォルダは削除できません"},
        ChangeCase{"DeleteNegativeSize", "/api/delete",
                   R"({"path":"/home/u1/docs/a.txt","size":-1,"type":"file"})", 400,
                   "パラメータが不正です"},
        ChangeCase{"DeleteWrongType", "/api/delete",
                   R"({"path":"/home/u1/docs/a.txt","type":"folder"})", 400, "種類が一致しません"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceFixture, MkdirMakesTheFolderAndAnyMissingAbove) {
  // Neither "a" nor "a/b" exists yet; both are created with "c".
  auto r = post("/api/mkdir", R"({"name":"c","path":"/home/u1/a/b"})");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r), (json{{"ok", true}, {"path", "/home/u1/a/b/c"}}));
  Account a = svc.store().account(account);
  for (const char* p : {"/home/u1/a", "/home/u1/a/b", "/home/u1/a/b/c"}) {
    ASSERT_NE(a.find(p), nullptr) << p;
    EXPECT_TRUE(a.find(p)->folder);
  }
  // An empty path means the root.
  EXPECT_EQ(post("/api/mkdir", R"({"name":"top","path":""})")->status, 200);
  EXPECT_NE(svc.store().account(account).find("/home/u1/top"), nullptr);
}

TEST_F(ServiceFixture, RenameMovesAFolderWithEverythingBeneath) {
  svc.store().put_file(account, "docs/sub/a.txt", "hello");
  svc.store().put_file(account, "docs2/keep.txt", "x");
  auto r = post("/api/rename", R"({"new_name":"papers","path":"/home/u1/docs","type":"folder"})");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r), (json{{"ok", true}, {"path", "/home/u1/papers"}}));
  Account a = svc.store().account(account);
  EXPECT_EQ(a.find("/home/u1/docs"), nullptr);
  EXPECT_EQ(a.find("/home/u1/docs/sub/a.txt"), nullptr);
  ASSERT_NE(a.find("/home/u1/papers/sub/a.txt"), nullptr);
  EXPECT_EQ(a.find("/home/u1/papers/sub/a.txt")->content, "hello");
  // "docs2" shares the beginning of "docs" but is not beneath it, so it must stay where it is.
  EXPECT_NE(a.find("/home/u1/docs2/keep.txt"), nullptr);  // a sibling with the same beginning stays
}

TEST_F(ServiceFixture, DeleteMovesTheItemIntoTheTrash) {
  svc.store().put_file(account, "docs/sub/a.txt", "hello");
  svc.store().put_file(account, "docs/b.txt", "hi");
  // The size comes from the request and is stored as given in the trash entry.
  auto r = post("/api/delete", R"({"path":"/home/u1/docs","size":7,"type":"folder"})");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r), (json{{"ok", true}}));
  Account a = svc.store().account(account);
  EXPECT_EQ(a.find("/home/u1/docs"), nullptr);
  EXPECT_EQ(a.find("/home/u1/docs/b.txt"), nullptr);
  ASSERT_EQ(a.trash.size(), 1u);
  EXPECT_EQ(a.trash[0].original_path, "/home/u1/docs");
  EXPECT_TRUE(a.trash[0].folder);
  EXPECT_EQ(a.trash[0].size, 7u);
  // The whole subtree moves into the one trash entry.
  EXPECT_EQ(a.trash[0].nodes.size(), 4u);  // docs, docs/sub, docs/sub/a.txt, docs/b.txt
  // The folder is gone, so a second delete answers 404.
  EXPECT_EQ(post("/api/delete", R"({"path":"/home/u1/docs","type":"folder"})")->status, 404);
}

TEST_F(ServiceFixture, SearchMatchesNamesWithoutCaseAndCutsTheList) {
  svc.store().put_file(account, "Reports/Q1 report.TXT", "x");
  svc.store().put_folder(account, "old/REPORT archive");
  svc.store().put_file(account, "other.txt", "x");
  // "Reports" matches as a folder and "old" does not; the three hits are the folder "Reports", the
  // folder "REPORT archive" and the file "Q1 report.TXT".
  json found = body_of(get("/api/search?q=report"));
  EXPECT_EQ(found["total"], 3);
  EXPECT_EQ(found["truncated"], false);
  ASSERT_EQ(found["folders"].size(), 2u);
  EXPECT_EQ(found["folders"][0]["path"], "/home/u1/Reports");
  EXPECT_EQ(found["folders"][1]["path"], "/home/u1/old/REPORT archive");
  ASSERT_EQ(found["files"].size(), 1u);
  EXPECT_EQ(found["files"][0]["path"], "/home/u1/Reports/Q1 report.TXT");

  for (int i = 0; i < 101; ++i) svc.store().put_file(account, "many/hit" + std::to_string(i), "");
  json many = body_of(get("/api/search?q=hit"));
  // "total" counts all 101 hits, while only 100 are returned and "truncated" is set.
  EXPECT_EQ(many["total"], 101);
  EXPECT_EQ(many["truncated"], true);
  EXPECT_EQ(many["files"].size() + many["folders"].size(), 100u);

  // An empty query finds nothing.
  EXPECT_EQ(body_of(get("/api/search?q=")),
            json::parse(R"({"files":[],"folders":[],"total":0,"truncated":false})"));
}

// --- previews and media ----------------------------------------------------------------------

// A full path below /home/u1 as the client's url_encode writes it, for names of A-Z a-z 0-9 "."
// "_" "-" and "/" only.
std::string encoded_path(const std::string& rel) {
  // Only "/" needs escaping among the allowed characters, so every other character is copied as it
  // is.
  std::string out = "%2Fhome%2Fu1%2F";
  for (char c : rel) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

TEST_F(ServiceFixture, ViewAnswersTheTextOfTextKindsInAnyCaseAndTheBytesOfOthers) {
  struct Case {
    const char* rel;
    bool text;
  };
  // The text kind follows the last extension, whatever its case: "archive.tar.gz" ends in "gz",
  // "notes.txt.bak" in "bak", while ".bashrc", ".sh", "README", "md/plain" and "empty." have none
  // and are served as bytes.
  const Case cases[] = {
      {"notes.TXT", true},       {"a.b/Read-Me.Markdown", true},
      {"run.Ps1", true},         {"conf/app.toml", true},
      {"src/main.c", true},      {"Data.JSON", true},
      {"archive.tar.gz", false}, {"photo.jpg", false},
      {"README", false},         {"conf/.bashrc", false},
      {"conf/.sh", false},       {"empty.", false},
      {"md/plain", false},       {"notes.txt.bak", false},
      {"a.cs", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    svc.store().put_file(account, c.rel, "content");
    auto r = get("/api/view?path=" + encoded_path(c.rel));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Text kinds come back wrapped as a JSON object; every other kind comes back as raw bytes that
    // can be fetched in ranges.
    if (c.text) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(body_of(r), (json{{"text", "content"}}));
    } else {
      EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
      EXPECT_EQ(r->body, "content");
    }
  }
  EXPECT_THAT(svc.log().violations(), IsEmpty());
}

// (A Range value that is no list of byte ranges, "items=0-1", "bytes=4-2" or "bytes=+1-2", never
// reaches a route: cpp-httplib answers it 416 itself.)
TEST_F(ServiceFixture, ViewAndVideoAnswerTheFirstByteRangeAsked) {
  svc.store().put_file(account, "clip.bin", "0123456789");
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  // "8-20" is cut at the end, "-20" yields the whole file, only the first of several ranges is
  // answered, and a start at or past the size gives 416 with an empty body.
  const Case cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-20", 206, "89", "bytes 8-9/10"},
      {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=2-4,6-7", 206, "234", "bytes 2-4/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers = auth();
    headers.emplace("Range", c.range);
    auto r = get("/api/view?path=" + encoded_path("clip.bin"), headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range);
  }

  // The converted stream: the same bytes, sent without a length that it would know.
  httplib::Headers headers = auth();
  headers.emplace("Range", "bytes=2-4");
  auto video = get("/api/video?path=" + encoded_path("clip.bin"), headers);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->status, 206);
  EXPECT_EQ(video->body, "234");
  // The stream's total length is not known, so the total is "*" and no Content-Length is sent.
  EXPECT_EQ(video->get_header_value("Content-Range"), "bytes 2-4/*");
  EXPECT_FALSE(video->has_header("Content-Length"));
  EXPECT_THAT(svc.log().violations(), IsEmpty());
}

// --- HTTPS and the program -------------------------------------------------------------------

TEST(TestServiceHttps, ServesWithACertificateOfItsOwnCa) {
  TestService svc;
  ASSERT_TRUE(svc.start({.https = true}).ok());
  ASSERT_TRUE(svc.base_url().starts_with("https://127.0.0.1:"));
  std::string id = svc.store().add_account({.email = "a@example.com"});
  std::string token = svc.store().add_token(id);

  httplib::Client trusted(svc.base_url());
  // Only the service's own CA is trusted for this client.
  trusted.set_ca_cert_path(svc.ca_file());
  trusted.enable_server_certificate_verification(true);
  auto r = trusted.Get("/api/list?path=", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);

  httplib::Client untrusted(svc.base_url());
  // An empty CA file trusts no one, so the handshake fails and Get returns a failed result.
  untrusted.set_ca_cert_path("/dev/null");
  untrusted.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusted.Get("/api/list?path="));
}

TEST(TestServiceProgram, ServesTheSeededAccountUntilStdinCloses) {
  ServiceProgram program({"--seed"});
  ASSERT_TRUE(program.started());
  // The program's first output line is its base address.
  std::string base = program.line();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  httplib::Client c(base);
  // The seeded account answers to the fixed demo token.
  auto r = c.Get("/api/list?path=", {{"Authorization", std::string("Bearer ") + kDemoToken}});
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  json listing = parse_json(r->body);
  EXPECT_TRUE(listing["path"].is_string());
  EXPECT_FALSE(listing["files"].empty());
  EXPECT_FALSE(listing["folders"].empty());
  // Closing stdin is what ends the program; it must then exit with status 0.
  program.close_stdin();
  int status = program.wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TestServiceProgram, OverHttpsPrintsTheCaToTrust) {
  ServiceProgram program({"--https", "--seed"});
  ASSERT_TRUE(program.started());
  // Over HTTPS a second line follows the address: the path of the CA file to trust.
  std::string base = program.line();
  std::string ca = program.line();
  ASSERT_TRUE(base.starts_with("https://127.0.0.1:")) << base;
  httplib::Client c(base);
  c.set_ca_cert_path(ca);
  c.enable_server_certificate_verification(true);
  auto r = c.Get("/api/search?q=txt", {{"Authorization", std::string("Bearer ") + kDemoToken}});
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_GT(parse_json(r->body)["total"].get<int>(), 0);
}

TEST(TestServiceProgram, RefusesUnknownArguments) {
  ServiceProgram program({"--bogus"});
  ASSERT_TRUE(program.started());
  // An unknown argument prints no address line, and the program exits with status 2.
  EXPECT_EQ(program.line(), "");
  int status = program.wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace cv::testsvc
