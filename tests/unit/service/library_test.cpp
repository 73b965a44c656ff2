// Pins, trash and background-job commands through the command table, against the test service
// over real sockets: each request with its body, the service's reply passed on, the job body
// and id rules, the errors, and a background job followed to its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/library.hpp"
#include "support/service_commands.hpp"

namespace cv {
namespace {

using ::testing::IsEmpty;
using testsvc::Fault;

// Bearer token registered for the test account in SetUp and stored as the session credential; the
// command test checks that each request carries "Bearer " followed by this value.
constexpr const char* kToken = "tok-library";

// Moves an item of the tree to the trash, as a delete does, deleted at the given time.
void put_in_trash(testsvc::Store& store, const std::string& id, const std::string& path,
                  std::string deleted_at = testsvc::now_stamp()) {
  // All steps run inside one account callback, so the id, the size and the removal of the subtree
  // apply to the same account. The folder flag and the size are read while the path is still in
  // the live tree, before take_subtree detaches its nodes. find(path) is dereferenced without a
  // check, so the path must exist.
  store.with_account(id, [&](testsvc::Account& a) {
    testsvc::TrashItem t;
    // Trash ids come from a per-account counter that is post-incremented, so every entry gets a
    // distinct id.
    t.id = std::to_string(a.next_trash_id++);
    t.original_path = path;
    t.folder = a.find(path)->folder;
    t.size = a.subtree_size(path);
    t.deleted_at = std::move(deleted_at);
    t.nodes = a.take_subtree(path);
    a.trash.push_back(std::move(t));
  });
}

// ISO 8601 UTC text of now minus some hours.
std::string hours_ago(int hours) {
  // Whole hours are subtracted from the current clock before the conversion, so hours_ago(721)
  // gives a stamp 721 hours before the moment of the call.
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() -
                                                       std::chrono::hours(hours));
  std::tm tm{};
  // gmtime_r fills UTC fields, which matches the trailing Z. The formatted text is 20 characters
  // plus the terminator, so it fits in the 32-byte buffer.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Pins in the shape that the service stores and returns. kPinInDocs lies under the docs folder, so
// PinsRemove can show that removing a folder path also drops the pins beneath it.
const json kPinA = {{"name", "a.txt"}, {"path", "/home/u1/a.txt"}, {"type", "file"}};
const json kPinDocs = {{"name", "docs"}, {"path", "/home/u1/docs"}, {"type", "folder"}};
const json kPinInDocs = {{"name", "b.txt"}, {"path", "/home/u1/docs/b.txt"}, {"type", "file"}};

class LibraryTest : public test::ServiceCommandTest {
 public:
  // For the cases and helpers outside the fixture.
  using ServiceCommandTest::call;
  using ServiceCommandTest::svc;

  // The account must exist before the token, files and folder are added, because each of those
  // calls takes its id. The tree holds a.txt (5 bytes), docs/b.txt (2 bytes) and an empty folder.
  // The stored session carries the bearer token, and every command sends that token.
  void SetUp() override {
    start_service();
    user = svc.store().add_account({.email = "u1@example.com", .root = "/home/u1"});
    svc.store().add_token(user, kToken);
    svc.store().put_file(user, "a.txt", "hello");
    svc.store().put_file(user, "docs/b.txt", "hi");
    svc.store().put_folder(user, "empty");
    store_test_session(service::Credential{service::Credential::Kind::BearerToken, kToken},
                       "/home/u1");
  }
  // Writes the pins straight into the store without any request, so the only logged request is the
  // one made by the command under test.
  void set_pins(const json& pins) {
    svc.store().with_account(user, [&](testsvc::Account& a) { a.pins = pins; });
  }
  // Leaves two trash entries, a.txt and the whole docs folder; the empty folder stays in the tree.
  void fill_trash() {
    put_in_trash(svc.store(), user, "/home/u1/a.txt");
    put_in_trash(svc.store(), user, "/home/u1/docs");
  }

  // Account id returned by add_account, passed to every store helper and callback.
  std::string user;
};

// --- each command, its request and the service's reply --------------------------------------

struct CommandCase {
  // Used as the test name, both by PrintTo and by the name generator of the instantiation.
  const char* name;
  const char* command;
  json args;
  // Expected method and target of the single request that the command sends.
  const char* method;
  const char* target;
  // A non-null body must match exactly as text, so key order and spacing are part of the
  // expectation.
  const char* body;  // nullptr: no body and no Content-Type
  // Runs before the call and may be empty; it changes the store directly so the request log stays
  // clean.
  std::function<void(LibraryTest&)> setup;
  // Compared as a whole JSON value against the command's answer.
  json answer;
  // Checks the store after the call, for commands whose effect is not fully visible in the answer.
  std::function<void(LibraryTest&)> after = nullptr;
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class LibraryCommand : public LibraryTest, public ::testing::WithParamInterface<CommandCase> {};

// A case passes only if the command sends exactly one request, with the bearer header, and the
// answer equals the service's reply.
TEST_P(LibraryCommand, SendsItsRequestAndAnswersTheReply) {
  const auto& c = GetParam();
  if (c.setup) c.setup(*this);
  auto answer = call(c.command, c.args);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, c.answer);
  auto requests = svc.log().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, c.method);
  EXPECT_EQ(requests[0].target(), c.target);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kToken);
  // The Content-Type header appears exactly when there is a body.
  if (c.body) {
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  } else {
    // With no body, the body text is empty and the header lookup yields nothing.
    EXPECT_EQ(requests[0].body, "");
    EXPECT_FALSE(requests[0].header("Content-Type"));
  }
  if (c.after) c.after(*this);
}

// Always returns a JSON array, and an empty list gives [] rather than null.
json pin_list(std::initializer_list<json> list) {
  json out = json::array();
  for (const json& pin : list) out.push_back(pin);
  return out;
}

// The bodies show how arguments are renamed. "kind" is sent as "type" for toggles, and "itemType"
// is sent as "type" for permanent deletes. Keys are written in alphabetical order. An empty path
// list is still sent. A replace keeps the order given. An empty job payload leaves only the kind.
// The created job reports a total of 2, the two entries put in by fill_trash.
INSTANTIATE_TEST_SUITE_P(
    Commands, LibraryCommand,
    ::testing::Values(
        CommandCase{"PinsGet",
                    "pins_get",
                    json::object(),
                    "GET",
                    "/api/pins",
                    nullptr,
                    [](LibraryTest& t) {
                      // The answer must repeat this same list, in the same order.
                      t.set_pins(pin_list({kPinA, kPinDocs}));
                    },
                    {{"pins", pin_list({kPinA, kPinDocs})}}},
        CommandCase{"PinsToggleOn",
                    "pins_toggle",
                    {{"path", "/home/u1/docs"}, {"name", "docs"}, {"kind", "folder"}},
                    "POST",
                    "/api/pins/toggle",
                    R"({"name":"docs","path":"/home/u1/docs","type":"folder"})",
                    [](LibraryTest& t) { t.set_pins(pin_list({kPinA})); },
                    {{"pinned", true}, {"pins", pin_list({kPinA, kPinDocs})}}},
        CommandCase{"PinsToggleOff",
                    "pins_toggle",
                    {{"path", "/home/u1/a.txt"}, {"name", "a.txt"}, {"kind", "file"}},
                    "POST",
                    "/api/pins/toggle",
                    R"({"name":"a.txt","path":"/home/u1/a.txt","type":"file"})",
                    [](LibraryTest& t) { t.set_pins(pin_list({kPinA})); },
                    {{"pinned", false}, {"pins", json::array()}}},
        CommandCase{"PinsRemove",
                    "pins_remove",
                    {{"paths", {"/home/u1/docs", "/home/u1/x y"}}},
                    "POST",
                    "/api/pins/remove",
                    R"({"paths":["/home/u1/docs","/home/u1/x y"]})",
                    [](LibraryTest& t) {
                      // Removing "/home/u1/docs" also drops the pin for docs/b.txt beneath it.
                      // "/home/u1/x y" matches nothing and causes no error, so only kPinA is left.
                      t.set_pins(pin_list({kPinDocs, kPinA, kPinInDocs}));
                    },
                    {{"pins", pin_list({kPinA})}}},
        CommandCase{"PinsRemoveNone",
                    "pins_remove",
                    {{"paths", json::array()}},
                    "POST",
                    "/api/pins/remove",
                    R"({"paths":[]})",
                    [](LibraryTest& t) { t.set_pins(pin_list({kPinA})); },
                    {{"pins", pin_list({kPinA})}}},
        CommandCase{"PinsReplace",
                    "pins_replace",
                    {{"pins", pin_list({kPinDocs, kPinA})}},
                    "POST",
                    "/api/pins/replace",
                    R"({"pins":[{"name":"docs","path":"/home/u1/docs","type":"folder"},)"
                    R"({"name":"a.txt","path":"/home/u1/a.txt","type":"file"}]})",
                    nullptr,
                    {{"pins", pin_list({kPinDocs, kPinA})}}},
        CommandCase{"TrashCount",
                    "trash_count",
                    json::object(),
                    "GET",
                    "/trash/api/count",
                    nullptr,
                    [](LibraryTest& t) { t.fill_trash(); },
                    {{"count", 2}}},
        CommandCase{"TrashRestore",
                    "trash_restore",
                    {{"path", "/home/u1/docs"}},
                    "POST",
                    "/trash/api/restore",
                    R"({"path":"/home/u1/docs"})",
                    [](LibraryTest& t) { t.fill_trash(); },
                    {{"ok", true}, {"path", "/home/u1/docs"}},
                    [](LibraryTest& t) {
                      // Restoring docs puts b.txt back under it and leaves only the a.txt entry in
                      // the trash.
                      EXPECT_NE(t.svc.store().account(t.user).find("/home/u1/docs/b.txt"), nullptr);
                      EXPECT_EQ(t.svc.store().account(t.user).trash.size(), 1u);
                    }},
        CommandCase{"TrashRestoreAll",
                    "trash_restore_all",
                    json::object(),
                    "POST",
                    "/trash/api/restore-all",
                    nullptr,
                    [](LibraryTest& t) { t.fill_trash(); },
                    {{"count", 2}, {"ok", true}},
                    [](LibraryTest& t) {
                      // Restore-all returns a.txt to its original path, and the answer's count of
                      // 2 equals the entries restored.
                      EXPECT_NE(t.svc.store().account(t.user).find("/home/u1/a.txt"), nullptr);
                    }},
        CommandCase{
            "TrashEmpty",
            "trash_empty",
            json::object(),
            "POST",
            "/trash/api/empty",
            nullptr,
            [](LibraryTest& t) { t.fill_trash(); },
            {{"count", 2}, {"ok", true}},
            [](LibraryTest& t) { EXPECT_THAT(t.svc.store().account(t.user).trash, IsEmpty()); }},
        CommandCase{
            "TrashPermanent",
            "trash_permanent",
            {{"path", "/home/u1/a.txt"}, {"itemType", "file"}},
            "POST",
            "/trash/api/permanent",
            R"({"path":"/home/u1/a.txt","type":"file"})",
            [](LibraryTest& t) { t.fill_trash(); },
            {{"ok", true}},
            [](LibraryTest& t) { EXPECT_EQ(t.svc.store().account(t.user).trash.size(), 1u); }},
        CommandCase{
            "JobsCreate",
            "jobs_create",
            {{"kind", "trash_empty"}, {"payload", json::object()}},
            "POST",
            "/api/jobs",
            R"({"kind":"trash_empty"})",
            [](LibraryTest& t) { t.fill_trash(); },
            json::parse(R"({"job":{"id":"job-1","kind":"trash_empty","progress":{"done":0,)"
                        R"("message":"0 / 2 件を削除しました","total":2},"state":"running"}})")}),
    [](const auto& info) { return std::string(info.param.name); });

// The id passes the local rule, so it goes unchanged into the path segment. The service's
// not-found reply becomes the error text, and a single logged request shows there is no retry.
TEST_F(LibraryTest, AJobIdThatPassesIsRequestedUnchanged) {
  auto answer = call("jobs_get", {{"id", "Ab-9_z"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "ジョブが見つかりません");
  ASSERT_EQ(svc.log().size(), 1u);
  EXPECT_EQ(svc.log().requests()[0].target(), "/api/jobs/Ab-9_z");
  EXPECT_EQ(svc.log().requests()[0].method, "GET");
}

// old.txt was deleted 721 hours ago, past the 720-hour retention that the answer reports, so it is
// left out.
TEST_F(LibraryTest, TrashListAnswersTheEntriesWithTheirRemainingTime) {
  svc.store().put_file(user, "old.txt", "o");
  put_in_trash(svc.store(), user, "/home/u1/old.txt", hours_ago(721));  // past the retention
  put_in_trash(svc.store(), user, "/home/u1/docs", hours_ago(1));
  auto answer = call("trash_list");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["retention_hours"], 720);
  ASSERT_EQ((*answer)["entries"].size(), 1u);
  const json& entry = (*answer)["entries"][0];
  EXPECT_EQ(entry["path"], "/home/u1/docs");
  EXPECT_EQ(entry["name"], "docs");
  EXPECT_EQ(entry["type"], "folder");
  // The folder's size is the 2 bytes of b.txt.
  EXPECT_EQ(entry["size"], 2);
  // docs was deleted an hour ago, so at most 719 * 3600 = 2,588,400 seconds remain. The 600-second
  // slack covers the time between making the stamp and the service computing the value.
  const int64_t remaining = entry["remaining_seconds"];
  EXPECT_LE(remaining, 719 * 3600);
  EXPECT_GT(remaining, 719 * 3600 - 600);
  // The list request is the first one logged, because trash_count is called only afterwards.
  EXPECT_EQ(svc.log().requests().at(0).target(), "/trash/api");
  auto count = call("trash_count");
  ASSERT_TRUE(count.ok());
  // The expired entry is not counted either, so count and list agree.
  EXPECT_EQ((*count)["count"], 1);
}

// A null list is not rejected locally; it is sent as null, and the service's refusal becomes the
// error.
TEST_F(LibraryTest, PinsReplaceSendsNullAndAnswersTheServicesRefusal) {
  auto answer = call("pins_replace", {{"pins", nullptr}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "ピンの一覧が不正です");
  EXPECT_EQ(svc.log().requests().at(0).body, R"({"pins":null})");
}

// A missing required key fails in argument parsing, before any request is made. The error names
// both the key and the command.
TEST_F(LibraryTest, PinsReplaceNeedsItsArgument) {
  auto answer = call("pins_replace");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "invalid args `pins` for command `pins_replace`: command pins_replace missing required "
            "key pins");
  EXPECT_EQ(svc.log().size(), 0u);
}

// --- the job body and the job id ------------------------------------------------------------

struct JobBodyCase {
  const char* name;
  const char* kind;
  // The payload may hold any JSON value; the cases show that only an object is merged into the
  // body.
  std::optional<json> payload;  // nullopt: no "payload" member
  const char* body;
};

void PrintTo(const JobBodyCase& c, std::ostream* os) { *os << c.name; }

class JobBody : public LibraryTest, public ::testing::WithParamInterface<JobBodyCase> {};

// The fault answers /api/jobs with a fixed body, so no job really starts, and call_text returns
// the reply as raw text. The cases show the body rule. Members of an object payload are copied,
// and then "kind" is set from the argument, replacing any "kind" in the payload. A payload that is
// missing, null, an array, text, a number or a boolean adds nothing. Keys are sorted at every
// level, and an empty kind is still sent.
TEST_P(JobBody, CopiesAnObjectPayloadAndSetsTheKind) {
  const auto& c = GetParam();
  svc.faults().add({.path = "/api/jobs", .status = 200, .body = R"({"job":{"id":"j1"}})"});
  json args = {{"kind", c.kind}};
  if (c.payload) args["payload"] = *c.payload;
  auto answer = call_text("jobs_create", args);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"job":{"id":"j1"}})");
  auto requests = svc.log().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, c.body);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, JobBody,
    ::testing::Values(
        JobBodyCase{"PurgeItems", "trash_purge",
                    json::parse(R"({"items":[{"path":"/home/u1/docs","type":"folder"}]})"),
                    R"({"items":[{"path":"/home/u1/docs","type":"folder"}],"kind":"trash_purge"})"},
        JobBodyCase{"OwnKindReplaced", "trash_purge",
                    json::parse(R"({"kind":"other","z":{"b":1,"a":[true,null]},"a":1})"),
                    R"({"a":1,"kind":"trash_purge","z":{"a":[true,null],"b":1}})"},
        JobBodyCase{"EmptyObject", "trash_empty", json::object(), R"({"kind":"trash_empty"})"},
        JobBodyCase{"Missing", "trash_empty", std::nullopt, R"({"kind":"trash_empty"})"},
        JobBodyCase{"Null", "k", json(nullptr), R"({"kind":"k"})"},
        JobBodyCase{"Array", "k", json::parse(R"([{"kind":"x"}])"), R"({"kind":"k"})"},
        JobBodyCase{"Text", "k", json("payload"), R"({"kind":"k"})"},
        JobBodyCase{"Number", "k", json(5), R"({"kind":"k"})"},
        JobBodyCase{"True", "k", json(true), R"({"kind":"k"})"},
        JobBodyCase{"EmptyKind", "", json::object(), R"({"kind":""})"}),
    [](const auto& info) { return std::string(info.param.name); });

class JobId : public LibraryTest, public ::testing::WithParamInterface<const char*> {};

// Every id in the list breaks the local rule, so the error comes without any request being logged.
TEST_P(JobId, IsRefusedWithoutARequest) {
  auto answer = call("jobs_get", {{"id", GetParam()}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "不正なジョブ ID です");
  EXPECT_EQ(svc.log().size(), 0u);
}

// Covers empty, whitespace, path and URL characters, a percent escape, and non-ASCII letters and
// digits, including a full-width letter.
INSTANTIATE_TEST_SUITE_P(BadIds, JobId,
                         ::testing::Values("", "a b", " a", "a/b", "..", "a.b", "a%41", "j\u00e9",
                                           "\u0661", "a\tb", "a?b", "a#b", "a+b", "ａ"));

// Only non-empty strings of ASCII letters, digits, '-' and '_' pass. The embedded NUL fails, so
// the whole std::string length is checked, not just the text up to the first NUL.
TEST(JobIdRule, AllowsAsciiLettersDigitsDashAndUnderscore) {
  EXPECT_TRUE(service::valid_job_id("AZaz09-_"));
  EXPECT_TRUE(service::valid_job_id("job-1"));
  EXPECT_TRUE(service::valid_job_id("_"));
  EXPECT_FALSE(service::valid_job_id(""));
  EXPECT_FALSE(service::valid_job_id(std::string("a\0b", 3)));
}

// --- without a session, and the service's errors -------------------------------------------

struct Family {
  // A command with minimal valid arguments, and the path that its request goes to.
  const char* command;
  json args;
  const char* path;
};

// All twelve commands in this group, shared by the no-session test and the reply test.
const std::vector<Family> kFamily = {
    {"pins_get", json::object(), "/api/pins"},
    {"pins_toggle", {{"path", "/p"}, {"name", "p"}, {"kind", "file"}}, "/api/pins/toggle"},
    {"pins_remove", {{"paths", {"/p"}}}, "/api/pins/remove"},
    {"pins_replace", {{"pins", json::array()}}, "/api/pins/replace"},
    {"trash_list", json::object(), "/trash/api"},
    {"trash_count", json::object(), "/trash/api/count"},
    {"trash_restore", {{"path", "/p"}}, "/trash/api/restore"},
    {"trash_restore_all", json::object(), "/trash/api/restore-all"},
    {"trash_permanent", {{"path", "/p"}, {"itemType", "file"}}, "/trash/api/permanent"},
    {"trash_empty", json::object(), "/trash/api/empty"},
    {"jobs_create", {{"kind", "trash_empty"}}, "/api/jobs"},
    {"jobs_get", {{"id", "job-1"}}, "/api/jobs/job-1"},
};

// A fresh AppState drops the session stored in SetUp.
TEST_F(LibraryTest, WithoutASessionEveryCommandAnswersTheSessionTextAndSendsNothing) {
  state = std::make_shared<service::AppState>();
  std::vector<Family> family = kFamily;
  // An empty path is fine here, since no request is expected. The session error, rather than the
  // invalid-id error, shows that the session check comes first.
  family.push_back({"jobs_get", {{"id", "bad id"}}, ""});  // the session comes before the id check
  for (const auto& f : family) {
    SCOPED_TRACE(f.command);
    auto answer = call(f.command, f.args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "未接続です。ログインしてください");
  }
  // Checked once after the loop, so no command in the family sent anything.
  EXPECT_EQ(svc.log().size(), 0u);
}

struct ReplyCase {
  const char* name;
  int status;
  const char* body;
  const char* content_type;
  // Whether the command must fail; it picks how answer is compared.
  bool error;
  const char* answer;  // the error text, or the answer text
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class LibraryReply : public LibraryTest, public ::testing::WithParamInterface<ReplyCase> {};

// Each command gets a fault on its own path and sends one request, so the log ends with one entry
// per family member.
TEST_P(LibraryReply, IsPassedOnByEveryCommand) {
  const auto& c = GetParam();
  for (const auto& f : kFamily) {
    SCOPED_TRACE(f.command);
    svc.faults().add(
        {.path = f.path, .status = c.status, .body = c.body, .content_type = c.content_type});
    auto answer = call_text(f.command, f.args);
    test::expect_answer(answer, c.error, c.answer);
  }
  EXPECT_EQ(svc.log().size(), kFamily.size());
  // Even the 401 case must leave the session in place.
  EXPECT_TRUE(signed_in());  // no failure signs out
}

// The "error" member of a JSON error reply is passed on as is, even when empty. A non-JSON error
// body gives a fallback text with the status. An empty reply, whether 200 JSON or 204 plain text,
// answers "null". A JSON reply is written out again with its keys sorted at every level.
INSTANTIATE_TEST_SUITE_P(
    Replies, LibraryReply,
    ::testing::Values(ReplyCase{"ErrorText", 403, R"({"error":"この操作は許可されていません"})",
                                "application/json", true, "この操作は許可されていません"},
                      ReplyCase{"Unauthorized", 401, R"({"error":""})", "application/json", true,
                                ""},
                      ReplyCase{"HtmlError", 500, "<html>x</html>", "text/html", true,
                                "サーバーエラー (500 Internal Server Error)"},
                      ReplyCase{"EmptyOk", 200, "", "application/json", false, "null"},
                      ReplyCase{"NotJsonOk", 204, "", "text/plain", false, "null"},
                      ReplyCase{"Reordered", 200, R"({"z":1,"a":{"y":2,"b":3}})",
                                "application/json", false, R"({"a":{"b":3,"y":2},"z":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, ATransportFailureIsTheClientsDescription) {
  // The fault cuts the connection at the given point, so the call fails in transport rather than
  // on a status. Only a non-empty error is required, since its wording comes from the client.
  svc.faults().add(
      {.path = "/trash/api", .status = 200, .body = R"({"entries":[]})", .cut_after = 2});
  auto answer = call("trash_list");
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
}

// --- a background job, followed to its end ----------------------------------------------------

// Polls the job with jobs_get until it is done; the states seen on the way.
std::vector<json> follow(LibraryTest& t, const std::string& id) {
  // Polls at most 400 times with 20 ms pauses, so it gives up after about 8 seconds plus request
  // time. It stops at the first state that is not running or at the first failed call. If the
  // polls run out, the last state seen is still running and the caller's done check fails.
  std::vector<json> seen;
  for (int i = 0; i < 400; ++i) {
    auto answer = t.call("jobs_get", {{"id", id}});
    EXPECT_TRUE(answer.ok()) << answer.error();
    if (!answer.ok()) break;
    seen.push_back((*answer)["job"]);
    if (seen.back()["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return seen;
}

TEST_F(LibraryTest, AnEmptyingJobRunsForAWhileAndReportsItsProgress) {
  // The slowed step makes the three-entry job (a.txt, docs, c.txt) outlast several 20 ms polls, so
  // at least one poll can see it running.
  svc.store().set_job_step(std::chrono::milliseconds(60));
  fill_trash();
  svc.store().put_file(user, "c.txt", "c");
  put_in_trash(svc.store(), user, "/home/u1/c.txt");
  auto created = call("jobs_create", {{"kind", "trash_empty"}, {"payload", json::object()}});
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = (*created)["job"]["id"];
  // jobs_create answers with the job already running, before its first step is done.
  EXPECT_EQ((*created)["job"]["state"], "running");

  std::vector<json> seen = follow(*this, id);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()["state"], "done");
  EXPECT_EQ(seen.back()["progress"]["done"], 3);
  EXPECT_EQ(seen.back()["progress"]["total"], 3);
  EXPECT_GE(seen.size(), 2u);  // at least one poll saw it running
  EXPECT_EQ(seen.front()["state"], "running");
  // The done counts must not decrease from one poll to the next.
  uint64_t last = 0;
  for (const auto& job : seen) {
    const uint64_t done = job["progress"]["done"];
    EXPECT_GE(done, last);  // progress never goes back
    last = done;
  }
  // requests_to keeps only the polls of this job, and every poll must use GET.
  for (const auto& r : svc.log().requests_to("/api/jobs/" + id)) EXPECT_EQ(r.method, "GET");
  auto count = call("trash_count");
  ASSERT_TRUE(count.ok());
  // A count of zero shows the job emptied the trash on the service.
  EXPECT_EQ((*count)["count"], 0);
}

TEST_F(LibraryTest, APurgeJobRemovesOnlyItsItems) {
  svc.store().set_job_step(std::chrono::milliseconds(20));
  fill_trash();
  // Only docs is named, so the a.txt entry must survive the purge.
  auto created = call(
      "jobs_create", {{"kind", "trash_purge"},
                      {"payload", {{"items", {{{"path", "/home/u1/docs"}, {"type", "folder"}}}}}}});
  ASSERT_TRUE(created.ok()) << created.error();
  std::vector<json> seen = follow(*this, (*created)["job"]["id"]);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()["state"], "done");
  auto listing = call("trash_list");
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ((*listing)["entries"].size(), 1u);
  EXPECT_EQ((*listing)["entries"][0]["path"], "/home/u1/a.txt");
}

}  // namespace
}  // namespace cv
