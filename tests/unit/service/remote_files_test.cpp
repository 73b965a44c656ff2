// The remote file commands through the command table, against the test service over real
// loopback sockets (HTTP and HTTPS, with an app-link token and with a session cookie), and the
// "rel" rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "service/remote_files.hpp"
#include "service/session.hpp"
#include "service/test_service.hpp"
#include "support/peak_memory.hpp"
#include "support/service_commands.hpp"
#include "support/service_rig.hpp"
#include "support/stored_session.hpp"
#include "support/temp_folder.hpp"
#include "support/usual_tree.hpp"

namespace cv {
namespace {

using ::testing::IsEmpty;
using testsvc::Fault;
using testsvc::RecordedRequest;
using testsvc::TestService;

// --- the "rel" rule --------------------------------------------------------------------------

struct RelCase {
  // Root as handed to relative_to_root; the table gives it bare, with leading and trailing
  // slashes, as "/" and as empty.
  const char* root;
  const char* path;
  const char* rel;
};

// Googletest finds this PrintTo by argument-dependent lookup and uses it to label a failing row;
// only the inputs are printed, since rel is the value compared.
void PrintTo(const RelCase& c, std::ostream* os) {
  *os << "root \"" << c.root << "\" path \"" << c.path << "\"";
}

class RelativeToRoot : public ::testing::TestWithParam<RelCase> {};

// Each row must map (root, path) to rel exactly. Traced: root "home/u1" and path "/home/u1/docs/"
// lose their outer slashes, the root matches as a leading segment, and the rest "docs" comes back
// as "/docs".
TEST_P(RelativeToRoot, GivesThePathBelowTheRoot) {
  EXPECT_EQ(service::relative_to_root(GetParam().root, GetParam().path), GetParam().rel);
}

// The rows fix these rules. The root matches only at a segment boundary, so "home/u10/x" and
// "home/u1x" come back whole with a leading slash. Paths outside the root come back whole. Inner
// double slashes and ".." stay as written ("home/u1//docs" gives "//docs"). Runs of outer slashes
// are dropped ("//home/u1//" gives "/"). Letter case must match. An empty path, or a path equal to
// the root, gives "/".
INSTANTIATE_TEST_SUITE_P(
    Table, RelativeToRoot,
    ::testing::Values(RelCase{"home/u1", "/home/u1", "/"}, RelCase{"home/u1", "home/u1/", "/"},
                      RelCase{"home/u1", "/home/u1/docs/", "/docs"},
                      RelCase{"home/u1", "home/u1/docs/a.txt", "/docs/a.txt"},
                      RelCase{"home/u1", "home/u10/x", "/home/u10/x"},
                      RelCase{"home/u1", "archive/x", "/archive/x"},
                      RelCase{"home/u1", "home/u1//docs", "//docs"}, RelCase{"home/u1", "", "/"},
                      RelCase{"home/u1", "/", "/"}, RelCase{"", "a/b/", "/a/b"},
                      RelCase{"/", "a/b/", "/a/b"}, RelCase{"", "", "/"},
                      // the root as the service names it, with its slashes
                      RelCase{"/home/u1/", "/home/u1/docs", "/docs"},
                      RelCase{"/home/u1", "/Home/u1/docs", "/Home/u1/docs"},  // letter case counts
                      RelCase{"home/u1", "home/u1/../x", "/../x"},
                      RelCase{"home/u1", "home/u1x", "/home/u1x"},
                      RelCase{"home/u1", "//home/u1//", "/"}));

// name becomes the test's suffix; reply is the JSON text handed to add_rel_paths; expected is the
// JSON the reply must become.
struct RelPathsCase {
  const char* name;
  const char* reply;
  const char* root;
  const char* expected;
};

void PrintTo(const RelPathsCase& c, std::ostream* os) { *os << c.name; }

class AddRelPaths : public ::testing::TestWithParam<RelPathsCase> {};

// add_rel_paths edits the parsed reply in place. The check compares json values, so key order in
// the expected text does not matter here.
TEST_P(AddRelPaths, SetsRelOnEntriesWithATextPath) {
  json reply = json::parse(GetParam().reply);
  service::add_rel_paths(reply, GetParam().root);
  EXPECT_EQ(reply, json::parse(GetParam().expected));
}

// The rows fix these rules. Only object elements of the top-level "folders" and "files" arrays
// that have a string "path" get "rel", and an older "rel" is overwritten. A member that is not an
// array is skipped while the other array is still handled. The reply's own "path" and other arrays
// such as "entries" get nothing. A reply that is an array, null or text is unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, AddRelPaths,
    ::testing::Values(
        RelPathsCase{
            "Entries",
            R"({"folders":[{"path":"/home/u1/docs"}],"files":[{"path":"home/u1/docs/a.txt","size":1}]})",
            "home/u1",
            R"({"folders":[{"path":"/home/u1/docs","rel":"/docs"}],"files":[{"path":"home/u1/docs/a.txt","rel":"/docs/a.txt","size":1}]})"},
        RelPathsCase{"OutsideTheRoot", R"({"files":[{"path":"archive/x"}]})", "home/u1",
                     R"({"files":[{"path":"archive/x","rel":"/archive/x"}]})"},
        RelPathsCase{"EmptyRoot", R"({"files":[{"path":"/a/b/"}]})", "",
                     R"({"files":[{"path":"/a/b/","rel":"/a/b"}]})"},
        RelPathsCase{"ReplacesRel", R"({"files":[{"path":"home/u1/a","rel":"old"}]})", "home/u1",
                     R"({"files":[{"path":"home/u1/a","rel":"/a"}]})"},
        RelPathsCase{
            "PathNotText", R"({"files":[{"path":5},{"path":null},{"name":"x"},"text",7,null,[1]]})",
            "home/u1", R"({"files":[{"path":5},{"path":null},{"name":"x"},"text",7,null,[1]]})"},
        RelPathsCase{
            "FoldersNotAnArray",
            R"({"folders":{"path":"home/u1/a"},"files":[{"path":"home/u1/b"}]})", "home/u1",
            R"({"folders":{"path":"home/u1/a"},"files":[{"path":"home/u1/b","rel":"/b"}]})"},
        RelPathsCase{"FilesNotAnArray", R"({"folders":[{"path":"home/u1/a"}],"files":"none"})",
                     "home/u1", R"({"folders":[{"path":"home/u1/a","rel":"/a"}],"files":"none"})"},
        RelPathsCase{"OwnPathUntouched", R"({"path":"home/u1/a","entries":[{"path":"home/u1/b"}]})",
                     "home/u1", R"({"path":"home/u1/a","entries":[{"path":"home/u1/b"}]})"},
        RelPathsCase{"Array", R"([{"path":"home/u1/a"}])", "home/u1", R"([{"path":"home/u1/a"}])"},
        RelPathsCase{"Null", "null", "home/u1", "null"},
        RelPathsCase{"Text", R"("x")", "home/u1", R"("x")"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the commands over real sockets ----------------------------------------------------------

struct Transport {
  // name labels the instantiation; https picks the service's scheme; kind picks whether the
  // credential is sent as a bearer token or as a session cookie.
  const char* name;
  bool https;
  service::Credential::Kind kind;
};

void PrintTo(const Transport& t, std::ostream* os) { *os << t.name; }

// The HTTP token transport is also the single transport of the unparameterized fixtures further
// down.
const Transport kHttpToken{"HttpToken", false, service::Credential::Kind::BearerToken};
// All four pairings of scheme and credential kind, so every RemoteFileCommands test runs four
// times.
const auto kTransports = ::testing::Values(
    kHttpToken, Transport{"HttpsToken", true, service::Credential::Kind::BearerToken},
    Transport{"HttpCookie", false, service::Credential::Kind::SessionCookie},
    Transport{"HttpsCookie", true, service::Credential::Kind::SessionCookie});

// The commands of test::ServiceCommands, signed in over the transport to an account whose root
// is /home/u1.
class CommandFixture : public test::ServiceCommands {
 protected:
  // Order matters here. transport_ is set first because make_secret reads its kind. The service
  // must be running before the account is stored in it. The session is written into state last,
  // with the account's root, so that commands have a client to use.
  void start(const Transport& transport) {
    transport_ = transport;
    start_service(transport.https);
    account = svc.store().add_account({.email = "u1@example.com", .root = "/home/u1"});
    secret = make_secret(account);
    sign_in(svc.base_url(), secret, "/home/u1");
  }
  // Run from every fixture's TearDown, so each test also fails if the service logged a protocol
  // violation.
  void finish() { expect_no_violations(); }

  // Returns the secret the service issued for the account id: an app-link token or a session id,
  // chosen by the transport's kind.
  std::string make_secret(const std::string& id) {
    return transport_.kind == service::Credential::Kind::BearerToken ? svc.store().add_token(id)
                                                                     : svc.store().add_session(id);
  }
  // Stores a session for base with this credential and root in the shared state. A failed ASSERT
  // here returns only from this helper, so the calling test keeps running.
  void sign_in(const std::string& base, const std::string& value, const std::string& root) {
    Status stored = test::store_session_on(*state, base, {transport_.kind, value}, root);
    ASSERT_TRUE(stored.ok()) << stored.error();
  }

  // The one credential header the client must send, and no other.
  void expect_credential(const RecordedRequest& r, const std::string& value) {
    // Both branches check the value, that the header is present exactly once, and that the other
    // credential header is absent. A client that sent both headers, or sent one twice, fails.
    if (transport_.kind == service::Credential::Kind::BearerToken) {
      EXPECT_EQ(r.header("Authorization"), "Bearer " + value);
      EXPECT_EQ(r.header_count("Authorization"), 1u);
      EXPECT_EQ(r.header_count("Cookie"), 0u);
    } else {
      EXPECT_EQ(r.header("Cookie"), "session=" + value);
      EXPECT_EQ(r.header_count("Cookie"), 1u);
      EXPECT_EQ(r.header_count("Authorization"), 0u);
    }
  }

  // Holds kHttpToken until start replaces it with the fixture's transport.
  Transport transport_ = kHttpToken;
  // Account id from add_account; secret is the credential issued for it by make_secret.
  std::string account;
  std::string secret;
};

// Parameterized over kTransports; SetUp signs in over GetParam()'s transport before each test body
// runs.
class RemoteFileCommands : public CommandFixture, public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { start(GetParam()); }
  void TearDown() override { finish(); }
};

// Test names end in the transport's name, for example "/HttpsCookie".
INSTANTIATE_TEST_SUITE_P(Transports, RemoteFileCommands, kTransports,
                         [](const auto& info) { return std::string(info.param.name); });

// call_text yields the answer as text, so this compares exact bytes: compact JSON with keys
// sorted, files and folders each given "rel", and the listing's own "rel" derived from
// "/home/u1/docs" as "/docs".
TEST_P(RemoteFileCommands, ListAnswersTheListingWithRel) {
  svc.store().put_file(account, "docs/a.txt", "hello", "2024-01-02T03:04:05Z");
  svc.store().put_folder(account, "docs/sub");
  auto answer = call_text("list", {{"path", "/home/u1/docs"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  json expected = json::parse(R"({
    "files":[{"last_modified":"2024-01-02T03:04:05Z","name":"a.txt","path":"/home/u1/docs/a.txt","rel":"/docs/a.txt",
              "size":5,"type":"file"}],
    "folders":[{"empty":true,"last_modified":"","name":"sub","path":"/home/u1/docs/sub","rel":"/docs/sub","size":0,
                "type":"folder"}],
    "path":"/home/u1/docs","rel":"/docs"})");
  // The store stamps the folder when put_folder runs, so the expected value is copied from the
  // store rather than written out.
  expected["folders"][0]["last_modified"] =
      svc.store().account(account).find("/home/u1/docs/sub")->last_modified;
  EXPECT_EQ(*answer, compact(expected));  // compact, keys in ascending byte order

  // Exactly one request: a GET whose query percent-encodes every slash of the path, with no body
  // and no Content-Type header.
  auto requests = svc.log().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/list");
  EXPECT_EQ(requests[0].query, "path=%2Fhome%2Fu1%2Fdocs");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(requests[0].header("Content-Type"));
  expect_credential(requests[0], secret);
}

// The empty path goes out as "path=" with nothing after it. The service answers for the root, and
// "rel" becomes "/".
TEST_P(RemoteFileCommands, ListOfTheEmptyPathIsTheRoot) {
  auto answer = call("list", {{"path", ""}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, json::parse(R"({"files":[],"folders":[],"path":"/home/u1","rel":"/"})"));
  EXPECT_EQ(svc.log().requests().at(0).target(), "/api/list?path=");
}

// Folder names and how url_encode writes them into the query.
const std::vector<std::pair<std::string, std::string>> kEncodings = {
    {"a b", "a%20b"},         {"x#y", "x%23y"},
    {"p&q", "p%26q"},         {"w?z", "w%3Fz"},
    {"a=b", "a%3Db"},         {"1+1", "1%2B1"},
    {"100%", "100%25"},       {"~._-", "~._-"},
    {"é", "%C3%A9"},          {"日本", "%E6%97%A5%E6%9C%AC"},
    {"sub/dir", "sub%2Fdir"}, {"'\"<>", "%27%22%3C%3E"}};

// The log is cleared each round, so index 0 is this round's list and index 1 its search. Only
// "~._-" pass unencoded, and other bytes, UTF-8 included, become escapes ("é" gives "%C3%A9").
// "sub/dir" makes a nested folder whose search term is its base name, so the expected query is the
// encoded text after the last "%2F": "dir".
TEST_P(RemoteFileCommands, ListAndSearchEncodeEveryByte) {
  for (const auto& [name, encoded] : kEncodings) {
    SCOPED_TRACE(name);
    svc.store().put_folder(account, name);
    svc.log().clear();

    auto listing = call("list", {{"path", "/home/u1/" + name}});
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ((*listing)["path"], "/home/u1/" + name);
    EXPECT_EQ((*listing)["rel"], "/" + name);
    ASSERT_EQ(svc.log().size(), 1u);
    EXPECT_EQ(svc.log().requests()[0].target(), "/api/list?path=%2Fhome%2Fu1%2F" + encoded);

    const std::string last = std::string(testsvc::base_name(name));
    auto found = call("search", {{"query", last}});
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_EQ(svc.log().size(), 2u);
    const std::string encoded_last =
        encoded.substr(encoded.rfind("%2F") == std::string::npos ? 0 : encoded.rfind("%2F") + 3);
    EXPECT_EQ(svc.log().requests()[1].target(), "/api/search?q=" + encoded_last);
    // hit is set only by the folder whose path is the full name, and is true only if its "rel"
    // also matches; if that folder is missing, hit stays false.
    bool hit = false;
    for (const auto& f : (*found)["folders"])
      if (f["path"] == "/home/u1/" + name) hit = f["rel"] == "/" + name;
    EXPECT_TRUE(hit) << found->dump();
  }
}

// Unlike a listing, the search reply itself gets no "rel"; only its file and folder hits do.
TEST_P(RemoteFileCommands, SearchAddsRelToTheHits) {
  svc.store().put_file(account, "docs/Report.txt", "x");
  svc.store().put_folder(account, "reports");
  auto answer = call("search", {{"query", "report"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["total"], 2);
  EXPECT_EQ((*answer)["truncated"], false);
  EXPECT_FALSE(answer->contains("rel"));
  EXPECT_EQ((*answer)["files"][0]["rel"], "/docs/Report.txt");
  EXPECT_EQ((*answer)["folders"][0]["rel"], "/reports");
  auto r = svc.log().requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target(), "/api/search?q=report");
  expect_credential(r, secret);
}

// One command with its arguments, the body it must send and what it does to the tree.
struct PostCase {
  const char* name;
  const char* command;
  json args;
  // path is the request target the command must POST to; body is the exact text it must send;
  // answer is the JSON it must return.
  const char* path;
  std::string body;
  json answer;
  const char* created;  // a node that exists afterwards ("" for none)
  const char* removed;  // a node that is gone afterwards ("" for none)
};

// The cases share one tree and run in order. "rename folder" turns docs into papers, and the last
// case deletes papers. The rows also fix the body format: compact, keys ascending, "name" sent as
// "new_name" for rename, "kind" sent as "type". For delete, size is left out when absent or null,
// kept when 0, and written in full digits at UINT64_MAX.
TEST_P(RemoteFileCommands, ChangesSendCompactSortedBodies) {
  const std::vector<PostCase> cases = {
      {"mkdir",
       "mkdir",
       {{"path", "/home/u1"}, {"name", "新しい フォルダ"}},
       "/api/mkdir",
       R"({"name":"新しい フォルダ","path":"/home/u1"})",
       {{"ok", true}, {"path", "/home/u1/新しい フォルダ"}},
       "/home/u1/新しい フォルダ",
       ""},
      {"rename file",
       "rename",
       {{"path", "/home/u1/docs/a.txt"}, {"name", "say \"hi\"\t.txt"}, {"kind", "file"}},
       "/api/rename",
       R"({"new_name":"say \"hi\"\t.txt","path":"/home/u1/docs/a.txt","type":"file"})",
       {{"ok", true}, {"path", "/home/u1/docs/say \"hi\"\t.txt"}},
       "/home/u1/docs/say \"hi\"\t.txt",
       "/home/u1/docs/a.txt"},
      {"rename folder",
       "rename",
       {{"path", "/home/u1/docs"}, {"name", "papers"}, {"kind", "folder"}},
       "/api/rename",
       R"({"new_name":"papers","path":"/home/u1/docs","type":"folder"})",
       {{"ok", true}, {"path", "/home/u1/papers"}},
       "/home/u1/papers/b.txt",
       "/home/u1/docs"},
      {"delete without size",
       "delete",
       {{"path", "/home/u1/b.txt"}, {"kind", "file"}},
       "/api/delete",
       R"({"path":"/home/u1/b.txt","type":"file"})",
       {{"ok", true}},
       "",
       "/home/u1/b.txt"},
      {"delete with null size",
       "delete",
       {{"path", "/home/u1/c.txt"}, {"kind", "file"}, {"size", nullptr}},
       "/api/delete",
       R"({"path":"/home/u1/c.txt","type":"file"})",
       {{"ok", true}},
       "",
       "/home/u1/c.txt"},
      {"delete with size 0",
       "delete",
       {{"path", "/home/u1/d.txt"}, {"kind", "file"}, {"size", 0}},
       "/api/delete",
       R"({"path":"/home/u1/d.txt","size":0,"type":"file"})",
       {{"ok", true}},
       "",
       "/home/u1/d.txt"},
      {"delete with the largest size",
       "delete",
       {{"path", "/home/u1/papers"}, {"kind", "folder"}, {"size", UINT64_MAX}},
       "/api/delete",
       R"({"path":"/home/u1/papers","size":18446744073709551615,"type":"folder"})",
       {{"ok", true}},
       "",
       "/home/u1/papers/b.txt"},
  };
  // The usual tree supplies docs with a.txt and b.txt inside. b, c and d at the root are the
  // targets of the three file deletes.
  test::seed_usual_tree(svc.store(), account);
  for (const char* f : {"b.txt", "c.txt", "d.txt"}) svc.store().put_file(account, f, "x");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.log().clear();
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    auto requests = svc.log().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target(), c.path);
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    expect_credential(requests[0], secret);
    testsvc::Account a = svc.store().account(account);
    // An empty string skips the check; testing the first character is enough to tell "" from a
    // path.
    if (*c.created) {
      EXPECT_NE(a.find(c.created), nullptr);
    }
    if (*c.removed) {
      EXPECT_EQ(a.find(c.removed), nullptr);
    }
  }
  // Each of the four delete cases puts one node in the account's trash, hence four.
  EXPECT_EQ(svc.store().account(account).trash.size(), 4u);
}

// An empty name is still sent. The service's error text comes back unchanged as the command's
// error.
TEST_P(RemoteFileCommands, MkdirWithAnEmptyNameAnswersTheServicesError) {
  auto answer = call("mkdir", {{"path", "/home/u1"}, {"name", ""}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "フォルダ名を入力してください");
  EXPECT_EQ(svc.log().requests().at(0).body, R"({"name":"","path":"/home/u1"})");
}

// Each path gets a 403 fault whose JSON "error" member must become that command's error text. The
// final count shows exactly one request per command.
TEST_P(RemoteFileCommands, EveryCommandAnswersTheServicesErrorText) {
  const std::vector<std::tuple<const char*, json, const char*>> commands = {
      {"list", {{"path", "/home/u1/none"}}, "/api/list"},
      {"search", {{"query", "x"}}, "/api/search"},
      {"mkdir", {{"path", "/home/u1"}, {"name", "x"}}, "/api/mkdir"},
      {"rename", {{"path", "/home/u1/x"}, {"name", "y"}, {"kind", "file"}}, "/api/rename"},
      {"delete", {{"path", "/home/u1/x"}, {"kind", "file"}}, "/api/delete"},
  };
  for (const auto& [name, args, path] : commands) {
    SCOPED_TRACE(name);
    svc.faults().add(
        {.path = path, .status = 403, .body = R"({"error":"この操作は許可されていません"})"});
    auto answer = call(name, args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "この操作は許可されていません");
  }
  EXPECT_EQ(svc.log().size(), commands.size());
}

// cut_after = 12 ends the body after 12 bytes, partway through the JSON, so the command must fail
// rather than return a partial listing.
TEST_P(RemoteFileCommands, ABodyThatBreaksOffIsAnError) {
  svc.faults().add({.path = "/api/list",
                    .status = 200,
                    .body = R"({"files":[{"path":"/home/u1/a"}],"folders":[],"path":"/home/u1"})",
                    .cut_after = 12});
  auto answer = call("list", {{"path", ""}});
  ASSERT_FALSE(answer.ok()) << answer->dump();
  EXPECT_FALSE(answer.error().empty());
}

// The listing is read as it arrives and still fails as a reply read whole does: a body cut after
// a whole JSON text but short of its length is an error, not the text; a body of exactly the
// byte bound is taken and one byte more is too large.
TEST_P(RemoteFileCommands, ListFailsAsAReplyReadWholeWhereverItsBodyEnds) {
  // The first fault sends the whole listing and then stops short of the 100 padding spaces. The
  // bytes received are valid JSON, yet the reply must still fail because its length was not
  // reached.
  const std::string listing = R"({"files":[],"folders":[],"path":"/home/u1"})";
  svc.faults().add({.path = "/api/list",
                    .status = 200,
                    .body = listing + std::string(100, ' '),
                    .cut_after = listing.size()});
  auto cut = call("list", {{"path", ""}});
  ASSERT_FALSE(cut.ok()) << cut->dump();
  EXPECT_FALSE(cut.error().empty());

  // Padding the listing with spaces to exactly kMaxJsonReplyBytes must be accepted. The next fault
  // adds one more byte and must fail with net::kReplyTooLarge.
  std::string padded = listing + std::string(service::kMaxJsonReplyBytes - listing.size(), ' ');
  svc.faults().add({.path = "/api/list", .status = 200, .body = padded});
  auto fits = call("list", {{"path", ""}});
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ((*fits)["rel"], "/");
  padded.push_back(' ');
  svc.faults().add({.path = "/api/list", .status = 200, .body = std::move(padded)});
  auto over = call("list", {{"path", ""}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), net::kReplyTooLarge);
}

// The fault redirects to the same base URL with a different query. The client follows it, and the
// second request must carry the same credential.
TEST_P(RemoteFileCommands, ARedirectToTheSameOriginKeepsTheCredential) {
  svc.store().put_folder(account, "docs");
  svc.faults().add(
      {.path = "/api/list", .redirect_to = svc.base_url() + "/api/list?path=%2Fhome%2Fu1%2Fdocs"});
  auto answer = call("list", {{"path", ""}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["path"], "/home/u1/docs");
  // The redirect target is docs, but "rel" is still derived from the argument "", so it is "/".
  EXPECT_EQ((*answer)["rel"], "/");  // from the argument, not from the reply
  auto requests = svc.log().requests();
  ASSERT_EQ(requests.size(), 2u);
  expect_credential(requests[1], secret);
}

TEST_P(RemoteFileCommands, ARedirectToAnotherHostCarriesNoCredential) {
  // Over HTTP the other host is 127.0.0.2; over HTTPS "localhost", which the certificate names.
  TestService other;
  // The second service reuses svc's TLS material, so the client accepts its certificate when
  // reached as "localhost". It knows no accounts, so a request without a credential gets its 401.
  ASSERT_TRUE(other
                  .start({.https = transport_.https,
                          .host = transport_.https ? "127.0.0.1" : "127.0.0.2",
                          .tls = svc.tls()})
                  .ok());
  const std::string target = (transport_.https ? "https://localhost:" : "http://127.0.0.2:") +
                             std::to_string(other.port()) + "/api/list?path=";
  svc.faults().add({.path = "/api/list", .redirect_to = target});
  auto answer = call("list", {{"path", ""}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "ログインが必要です");  // the other host's 401
  auto reached = other.log().requests();
  // The redirect reached the other service once, with the same target and neither an Authorization
  // nor a Cookie header. Its 401 error text became the answer.
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0].target(), "/api/list?path=");
  EXPECT_FALSE(reached[0].header("Authorization"));
  EXPECT_FALSE(reached[0].header("Cookie"));
  EXPECT_THAT(other.log().violations(), IsEmpty());
}

// A 300 ms delay holds the first list on the service. wait_for confirms the request arrived, and
// only then is the session switched to the second account. The pending call must still finish with
// the first root, and the next call must use the second credential.
TEST_P(RemoteFileCommands, ACommandFinishesOnTheSessionItStartedWith) {
  const std::string second =
      svc.store().add_account({.email = "u2@example.com", .root = "/home/u2"});
  const std::string second_secret = make_secret(second);
  svc.faults().add({.path = "/api/list", .delay = std::chrono::milliseconds(300)});

  auto pending = start_raw_call("list", R"({"path":""})");
  ASSERT_TRUE(svc.log().wait_for(1, std::chrono::seconds(30)));
  sign_in(svc.base_url(), second_secret, "/home/u2");  // drops the slot's share of the first client
  auto first = finish_call(pending);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(parse_json(*first)["path"], "/home/u1");

  auto next = call("list", {{"path", ""}});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ((*next)["path"], "/home/u2");
  auto requests = svc.log().requests();
  ASSERT_EQ(requests.size(), 2u);
  expect_credential(requests[0], secret);
  expect_credential(requests[1], second_secret);
}

TEST_P(RemoteFileCommands, ACredentialWithALineBreakFailsWhenSent) {
  // The stored credential carries CR LF and a header line. Each command must fail, no logged
  // request may show that header, and mkdir must not have created its folder.
  sign_in(svc.base_url(), secret + "\r\nX-Injected: 1", "/home/u1");
  for (const char* name : {"list", "mkdir"}) {
    auto answer = call(name, {{"path", "/home/u1"}, {"name", "x"}});
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_FALSE(answer.error().empty());
  }
  for (const auto& r : svc.log().requests()) EXPECT_FALSE(r.header("X-Injected")) << r;
  EXPECT_EQ(svc.store().account(account).find("/home/u1/x"), nullptr);
}

// --- answers of the service, one transport ---------------------------------------------------

class RemoteFileReplies : public CommandFixture, public ::testing::Test {
 protected:
  void SetUp() override { start(kHttpToken); }
  void TearDown() override { finish(); }
};

// status, body and content_type shape the faked reply for the command's path.
struct ReplyCase {
  const char* name;
  const char* command;
  int status;
  std::string body;
  std::string content_type;
  // error chooses whether answer is compared with the error text or with the answer text.
  std::string answer;  // the answer text, or the error text when `error`
  bool error;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class RemoteFileReply : public CommandFixture, public ::testing::TestWithParam<ReplyCase> {
 protected:
  void SetUp() override { start(kHttpToken); }
  void TearDown() override { finish(); }
};

TEST_P(RemoteFileReply, PassesOnWhatTheServiceAnswered) {
  const auto& c = GetParam();
  // Only list and search appear in the table, so any command other than list is faked at the
  // search path.
  const std::string path = std::string(c.command) == "list" ? "/api/list" : "/api/search";
  svc.faults().add(
      {.path = path, .status = c.status, .body = c.body, .content_type = c.content_type});
  // The list argument is "/home/u1/docs", so every list answer that is an object gets
  // "rel":"/docs".
  json args =
      std::string(c.command) == "list" ? json{{"path", "/home/u1/docs"}} : json{{"query", "q"}};
  auto answer = call_text(c.command, args);
  if (c.error) {
    ASSERT_FALSE(answer.ok()) << *answer;
    EXPECT_EQ(answer.error(), c.answer);
  } else {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
}

// A body that is not JSON, used both as a 200 list reply and as a 500 error reply.
const std::string kHtml = "<!DOCTYPE html><html><body><h1>Internal Server Error</h1></body></html>";

// The rows fix these list rules. An empty, null or non-JSON body, or an object followed by more
// text, becomes an object holding only "rel". Arrays, text, numbers and booleans pass unchanged.
// Objects come back with keys sorted and "rel" overwritten, even when they carry "error" on a 200.
// For search, an empty body gives null. On an error status, a string "error" member, even an empty
// one, is the error text. Otherwise the error is the fixed text with status code and reason
// phrase; 599 has no known phrase.
INSTANTIATE_TEST_SUITE_P(
    Replies, RemoteFileReply,
    ::testing::Values(
        ReplyCase{"ListEmptyBody", "list", 200, "", "application/json", R"({"rel":"/docs"})",
                  false},
        ReplyCase{"ListNull", "list", 200, "null", "application/json", R"({"rel":"/docs"})", false},
        ReplyCase{"ListNotJson", "list", 200, kHtml, "text/html", R"({"rel":"/docs"})", false},
        ReplyCase{"ListObjectAndMore", "list", 200, R"({"path":"x"} {})", "application/json",
                  R"({"rel":"/docs"})", false},
        ReplyCase{"ListArray", "list", 200, "[1,{\"path\":\"/home/u1/a\"}]", "application/json",
                  "[1,{\"path\":\"/home/u1/a\"}]", false},
        ReplyCase{"ListText", "list", 200, R"("ok")", "application/json", R"("ok")", false},
        ReplyCase{"ListNumber", "list", 200, "5", "application/json", "5", false},
        ReplyCase{"ListBoolean", "list", 200, "true", "application/json", "true", false},
        ReplyCase{
            "ListReordersKeysAndReplacesRel", "list", 200,
            R"({"rel":"/x","path":"/home/u1/docs","files":[{"path":"/home/u1/docs/a","rel":"r"},{"path":null},{"size":1}],"folders":{"path":"/home/u1/f"}})",
            "application/json",
            R"({"files":[{"path":"/home/u1/docs/a","rel":"/docs/a"},{"path":null},{"size":1}],"folders":{"path":"/home/u1/f"},"path":"/home/u1/docs","rel":"/docs"})",
            false},
        ReplyCase{
            "ListOutsideTheRoot", "list", 200,
            R"({"files":[{"path":"archive/x"},{"path":"home/u10/x"}]})", "application/json",
            R"({"files":[{"path":"archive/x","rel":"/archive/x"},{"path":"home/u10/x","rel":"/home/u10/x"}],"rel":"/docs"})",
            false},
        ReplyCase{"ListErrorMemberOn200", "list", 200, R"({"error":"x"})", "application/json",
                  R"({"error":"x","rel":"/docs"})", false},
        ReplyCase{"SearchArray", "search", 200, R"([{"path":"/home/u1/a"}])", "application/json",
                  R"([{"path":"/home/u1/a"}])", false},
        ReplyCase{"SearchNull", "search", 200, "null", "application/json", "null", false},
        ReplyCase{"SearchEmptyBody", "search", 200, "", "application/json", "null", false},
        ReplyCase{
            "SearchKeepsItsMembers", "search", 200,
            R"({"truncated":true,"total":300,"folders":[],"files":[{"path":"/home/u1/a","name":"a"}]})",
            "application/json",
            R"({"files":[{"name":"a","path":"/home/u1/a","rel":"/a"}],"folders":[],"total":300,"truncated":true})",
            false},
        ReplyCase{"NotFoundWithError", "list", 404, R"({"error":"フォルダが見つかりません"})",
                  "application/json", "フォルダが見つかりません", true},
        ReplyCase{"NotFoundWithEmptyError", "list", 404, R"({"error":""})", "application/json", "",
                  true},
        ReplyCase{"NotFoundWithoutError", "list", 404, R"({"message":"gone"})", "application/json",
                  "サーバーエラー (404 Not Found)", true},
        ReplyCase{"NotFoundEmpty", "search", 404, "", "text/plain",
                  "サーバーエラー (404 Not Found)", true},
        ReplyCase{"ServerErrorHtml", "list", 500, kHtml, "text/html",
                  "サーバーエラー (500 Internal Server Error)", true},
        ReplyCase{"ServerErrorNumber", "search", 500, R"({"error":5})", "application/json",
                  "サーバーエラー (500 Internal Server Error)", true},
        ReplyCase{"Unauthorized", "list", 401, R"({"error":"ログインが必要です"})",
                  "application/json", "ログインが必要です", true},
        ReplyCase{"UnknownStatus", "list", 599, "", "text/plain",
                  "サーバーエラー (599 <unknown status code>)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// args is raw JSON text, so the table can send null, negative, fractional and string values; error
// is the exact refusal text.
struct ArgCase {
  const char* command;
  const char* args;
  const char* error;
};

void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

class RemoteFileArgs : public CommandFixture, public ::testing::TestWithParam<ArgCase> {
 protected:
  void SetUp() override { start(kHttpToken); }
  void TearDown() override { finish(); }
};

// Each refusal names the key and the command, and the empty log shows it happened before any
// request.
TEST_P(RemoteFileArgs, RefusesBeforeAnyRequest) {
  auto future = start_raw_call(GetParam().command, GetParam().args);
  auto answer = finish_call(future);
  ASSERT_FALSE(answer.ok()) << *answer;
  EXPECT_EQ(answer.error(), GetParam().error);
  EXPECT_EQ(svc.log().size(), 0u);
}

// Each missing key, null, wrong type, negative number, fraction or string given for the unsigned
// size is refused with its own message.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteFileArgs,
    ::testing::Values(
        ArgCase{"list", "{}",
                "invalid args `path` for command `list`: command list missing required key path"},
        ArgCase{"list", R"({"path":null})",
                "invalid args `path` for command `list`: invalid type: null, expected a string"},
        ArgCase{"search", R"({"query":5})",
                "invalid args `query` for command `search`: invalid type: integer `5`, expected a "
                "string"},
        ArgCase{"mkdir", R"({"path":"/home/u1"})",
                "invalid args `name` for command `mkdir`: command mkdir missing required key name"},
        ArgCase{
            "rename", R"({"path":"a","name":"b"})",
            "invalid args `kind` for command `rename`: command rename missing required key kind"},
        ArgCase{
            "delete", R"({"path":"a","kind":"file","size":-1})",
            "invalid args `size` for command `delete`: invalid value: integer `-1`, expected u64"},
        ArgCase{"delete", R"({"path":"a","kind":"file","size":1.5})",
                "invalid args `size` for command `delete`: invalid type: floating point `1.5`, "
                "expected u64"},
        ArgCase{
            "delete", R"({"path":"a","kind":"file","size":"1"})",
            "invalid args `size` for command `delete`: invalid type: string \"1\", expected u64"}));

TEST_F(RemoteFileReplies, WithoutASessionNothingIsSent) {
  // A fresh AppState holds no stored session. Every command must then fail with the same fixed
  // text without sending anything.
  state = std::make_shared<service::AppState>();
  const std::vector<std::pair<const char*, const char*>> calls = {
      {"list", R"({"path":""})"},
      {"search", R"({"query":"a"})"},
      {"mkdir", R"({"path":"","name":"a"})"},
      {"rename", R"({"path":"a","name":"b","kind":"file"})"},
      {"delete", R"({"path":"a","kind":"file","size":1})"},
  };
  for (const auto& [name, args] : calls) {
    auto future = start_raw_call(name, args);
    auto answer = finish_call(future);
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_EQ(answer.error(), "未接続です。ログインしてください") << name;
  }
  // Argument errors come before the session is looked at.
  auto future = start_raw_call("list", "{}");
  // The refusal is the argument error, not the session text, so the arguments are checked before
  // the session.
  auto answer = finish_call(future);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "invalid args `path` for command `list`: command list missing required key path");
  EXPECT_EQ(svc.log().size(), 0u);
}

// Answers within the byte bound whose values would cost gigabytes as a tree (16 million empty
// objects are 48 MiB of text): the search's tree, and the listing's where the one pass leaves
// it to the tree (a reply that is no object, or an object of more members out of order than
// the pass sorts), stop at the bound of values and fail as too large, not as empty.
TEST_F(RemoteFileReplies, AnswersOfMoreValuesThanATreeHoldsAreTooLarge) {
  // repeat_bytes is kValues times the repeat's length. For ",{}" that is 48,000,000 bytes of empty
  // objects after the head.
  constexpr size_t kValues = 16'000'000;
  struct Flood {
    const char* command;
    const char* path;
    const char* head;
    const char* repeat;
    const char* tail;
  };
  // The three floods are a search object whose files array holds the repeats, a list reply that is
  // a top-level array, and a list object whose repeated "a" keys follow a first "z", out of order.
  // Each must fail with net::kReplyTooLarge.
  const Flood floods[] = {
      {"search", "/api/search", R"({"files":[{})", ",{}", "]}"},
      {"list", "/api/list", "[{}", ",{}", "]"},
      {"list", "/api/list", R"({"z":0)", R"(,"a":0)", "}"},
  };
  // The peak is sampled across all three floods. Staying under 512 MiB shows none of them was
  // built as a full tree.
  const test::PeakMemory peak;
  for (const Flood& f : floods) {
    SCOPED_TRACE(std::string(f.command) + " " + f.head);
    svc.faults().add({.path = f.path,
                      .status = 200,
                      .body = f.head,
                      .repeat = f.repeat,
                      .repeat_bytes = kValues * std::strlen(f.repeat),
                      .tail = f.tail});
    const json args = std::string(f.command) == "list" ? json{{"path", ""}} : json{{"query", "a"}};
    auto answer = call_text(f.command, args);
    ASSERT_FALSE(answer.ok()) << answer->substr(0, 100);
    EXPECT_EQ(answer.error(), net::kReplyTooLarge);
  }
  EXPECT_LT(peak.rise(), 512 * test::PeakMemory::kMiB);
}

// An error status whose body never ends: the status alone makes the error text.
TEST_F(RemoteFileReplies, AnEndlessErrorBodyLeavesTheStatusToDecide) {
  // Each body opens a JSON string and then repeats "never " without end (Fault::kEndless). Reading
  // must stop and the error must come from the 500 alone, with memory rising less than 64 MiB.
  const test::PeakMemory peak;
  for (const char* path : {"/api/list", "/api/search"}) {
    svc.faults().add({.path = path,
                      .status = 500,
                      .body = R"({"error":")",
                      .repeat = "never ",
                      .repeat_bytes = Fault::kEndless});
  }
  for (const auto& [command, args] :
       {std::pair{"list", json{{"path", ""}}}, std::pair{"search", json{{"query", "a"}}}}) {
    auto answer = call_text(command, args);
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.error(), "サーバーエラー (500 Internal Server Error)") << command;
  }
  EXPECT_LT(peak.rise(), 64 * test::PeakMemory::kMiB);
}

TEST_F(RemoteFileReplies, AnEmptyBaseAddressFailsWhenSent) {
  // A session with an empty base address exists, so the error must differ from the no-session
  // text. Since nothing can be sent, the service logs no request.
  sign_in("", secret, "/home/u1");
  auto answer = call("list", {{"path", ""}});
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
  EXPECT_NE(answer.error(), "未接続です。ログインしてください");
  EXPECT_EQ(svc.log().size(), 0u);
}

TEST_F(RemoteFileReplies, AnEmptyRootGivesRelFromTheWholePath) {
  // With an empty root, "rel" is the whole path without outer slashes: "/home/u1/" gives
  // "/home/u1", and docs gives "/home/u1/docs".
  sign_in(svc.base_url(), secret, "");
  svc.store().put_folder(account, "docs");
  auto answer = call("list", {{"path", "/home/u1/"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["rel"], "/home/u1");
  EXPECT_EQ((*answer)["folders"][0]["rel"], "/home/u1/docs");
}

TEST_F(RemoteFileReplies, ApiListAndApiMkdirServeOtherParts) {
  // The client is copied out of the current session and used directly, without the command table.
  service::ApiClient client = *service::current_session(*state);
  auto made = service::api_mkdir(client, "/home/u1/a", "b");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ((*made)["path"], "/home/u1/a/b");
  auto listing = service::api_list(client, "");
  ASSERT_TRUE(listing.ok()) << listing.error();
  // api_list returns the service's reply as sent; "rel" is added only by the command, so neither
  // the listing nor its folders carry it.
  EXPECT_EQ((*listing)["path"], "/home/u1");  // as the service sent it: no "rel"
  EXPECT_FALSE(listing->contains("rel"));
  EXPECT_FALSE((*listing)["folders"][0].contains("rel"));
}

}  // namespace
}  // namespace cv
