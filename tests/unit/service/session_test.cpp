// The session around its sign-in, against the test service over real sockets: the restore at
// start from the stored credential, the sign-out and the usage meter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "service/session_restore.hpp"
#include "support/service_commands.hpp"

namespace cv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsvc::Fault;

// The session cookie value and bearer token that SetUp registers with the test service for the
// user; tests store them as settings or build sessions from them.
constexpr const char* kSession = "ses-fixed";
constexpr const char* kToken = "tok-fixed";

// Fixture used by every test here: SetUp starts the test service and gives it one account holding
// two files, one live session and one token, so a stored cookie or token is accepted.
class SessionTest : public test::ServiceCommandTest {
 protected:
  void SetUp() override {
    start_service();
    user =
        svc.store().add_account({.email = "u1@example.com", .name = "利用者", .root = "/home/u1"});
    // The two files hold 5 and 3 bytes, which is where usedBytes 8 and "8 B" in the auto_connect
    // answer come from.
    svc.store().put_file(user, "a.txt", "12345");
    svc.store().put_file(user, "docs/b.txt", "123");
    svc.store().add_session(user, kSession);
    svc.store().add_token(user, kToken);
  }

  // Stored settings as a sign-in leaves them, with the given credential.
  void store_credential(const std::string& server, const std::string& cookie,
                        const std::string& token) {
    // Starts from the current settings and overwrites only the credential and identity fields; the
    // disconnect tests check that the identity fields survive while cookie and token are cleared.
    settings::Settings s = settings();
    s.server_url = server;
    s.cookie = cookie;
    s.token = token;
    s.email = "u1@example.com";
    s.org_id = "acme";
    s.user_id = "member-7";
    s.mount_point = "/mnt/c";
    save(s);
  }

  // Account id from add_account, used to add files, sessions and tokens and later to inspect the
  // account's sessions.
  std::string user;
};

// --- auto_connect ------------------------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  const char* cookie;
  const char* token;
  const char* header;  // the credential header sent, "" when nothing is sent
  // Expected value of that header on every request.
  const char* value;
  // Expected credKind in the answer, "" when the answer is null.
  const char* cred_kind;
};

// Makes gtest print only the case name instead of the raw struct bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class AutoConnectChoice : public SessionTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(AutoConnectChoice, UsesTheCookieBeforeTheTokenAsStored) {
  const auto& c = GetParam();
  // A token with a leading space is registered, so the BlankCookieTokenAsStored case only succeeds
  // if the token is sent untrimmed, as "Bearer  tok-blank" with two spaces.
  svc.store().add_token(user, " tok-blank");
  store_credential(svc.base_url(), c.cookie, c.token);
  // Missing settings compare as "", so the check below also holds when no file exists.
  const std::string before = settings_text().value_or("");
  auto answer = call_text("auto_connect");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(settings_text().value_or(""), before);  // auto_connect writes nothing
  // An empty header marks cases with no usable credential: no request goes out, the answer is null
  // and no session is held.
  if (!*c.header) {
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(svc.log().size(), 0u);
    EXPECT_FALSE(signed_in());
    return;
  }
  // quotaBytes 10737418240 is 10 × 1024³, shown as "10.0 GB"; usedBytes 8 is the 5 + 3 bytes from
  // SetUp.
  EXPECT_EQ(*answer,
            std::string(R"({"credKind":")") + c.cred_kind +
                R"(","email":"u1@example.com","name":"利用者","quotaBytes":10737418240,)"
                R"("quotaHuman":"10.0 GB","root":"/home/u1","usedBytes":8,"usedHuman":"8 B"})");
  auto requests = svc.log().requests();
  // Each of the two requests must carry exactly one credential header, so the cookie and the token
  // are never sent together.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header(c.header), c.value) << r;
    EXPECT_EQ(r.header_count("Authorization") + r.header_count("Cookie"), 1u);
  }
  // The probed client is the session.
  svc.log().clear();
  // A listing after the probe goes out with the same credential, and "/home/u1/docs" comes back
  // relative to the root "/home/u1" as "/docs".
  auto listing = call("list", {{"path", "/home/u1/docs"}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ((*listing)["rel"], "/docs");
  EXPECT_EQ(svc.log().requests().at(0).header(c.header), c.value);
}

// The cookie wins when both are present; a cookie of only whitespace (including U+3000) counts as
// absent, and whitespace-only on both sides sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Credentials, AutoConnectChoice,
    ::testing::Values(
        ChoiceCase{"CookieBeforeToken", kSession, kToken, "Cookie", "session=ses-fixed", "cookie"},
        ChoiceCase{"CookieOnly", kSession, "", "Cookie", "session=ses-fixed", "cookie"},
        ChoiceCase{"TokenOnly", "", kToken, "Authorization", "Bearer tok-fixed", "token"},
        ChoiceCase{"BlankCookieTokenAsStored", " \t\u3000", " tok-blank", "Authorization",
                   "Bearer  tok-blank", "token"},
        ChoiceCase{"BothEmpty", "", "", "", "", ""},
        ChoiceCase{"BothBlank", "  ", "\u3000\n", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RestoreFailureCase {
  const char* name;
  // Fault injected into the test service before the call, if any.
  std::optional<Fault> fault;
  const char* token;
  // When set, the stored server is unreachable_url() instead of the service.
  bool unreachable = false;
  const char* server = nullptr;  // another address than the service's
};

void PrintTo(const RestoreFailureCase& c, std::ostream* os) { *os << c.name; }

class AutoConnectFailure : public SessionTest,
                           public ::testing::WithParamInterface<RestoreFailureCase> {};

TEST_P(AutoConnectFailure, AnswersNullAndKeepsTheStoredCredential) {
  const auto& c = GetParam();
  if (c.fault) svc.faults().add(*c.fault);
  // Precedence is the unreachable address, then the case's own server, then the running service.
  const std::string server = c.unreachable ? unreachable_url()
                             : c.server    ? c.server
                                           : svc.base_url();
  // The cookie is left empty, so only the token path of the restore is exercised.
  store_credential(server, "", c.token);
  const std::string before = settings_text().value_or("");
  auto answer = call_text("auto_connect");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(settings_text().value_or(""), before);
  // A failed restore keeps the stored token rather than clearing it.
  EXPECT_EQ(settings().token, c.token);  // tried again at the next start
}

// TokenRefused stores a token the service never registered; the other cases fail at the network,
// at client-info, or on a listing that errors or is cut short.
INSTANTIATE_TEST_SUITE_P(
    Failures, AutoConnectFailure,
    ::testing::Values(
        RestoreFailureCase{"Unreachable", std::nullopt, kToken, true},
        RestoreFailureCase{"NotAnAddress", std::nullopt, kToken, false, " / "},
        RestoreFailureCase{"TokenRefused", std::nullopt, "tok-revoked"},
        RestoreFailureCase{"InfoFails", Fault{.path = "/account/api/client-info", .status = 503},
                           kToken},
        RestoreFailureCase{"ListingFails",
                           Fault{.path = "/api/list", .status = 500, .body = R"({"error":"x"})"},
                           kToken},
        RestoreFailureCase{"BrokenListing",
                           Fault{.path = "/api/list",
                                 .status = 200,
                                 .body = R"({"path":"/home/u1"})",
                                 .cut_after = 5},
                           kToken}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a settings file the call answers null, creates no file and sends no request.
TEST_F(SessionTest, AutoConnectWithoutASettingsFileAnswersNull) {
  auto answer = call_text("auto_connect");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  EXPECT_FALSE(settings_text());
  EXPECT_EQ(svc.log().size(), 0u);
}

// A token session for another account is already held; after auto_connect the empty-path listing
// must show /home/u1, not /home/o.
TEST_F(SessionTest, AutoConnectReplacesTheSessionItFinds) {
  const std::string other = svc.store().add_account({.email = "o@example.com", .root = "/home/o"});
  store_test_session(
      service::Credential{service::Credential::Kind::BearerToken, svc.store().add_token(other)},
      "/home/o");
  store_credential(svc.base_url(), kSession, "");
  ASSERT_TRUE(call("auto_connect").ok());
  auto listing = call("list", {{"path", ""}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ((*listing)["path"], "/home/u1");
}

// --- disconnect ----------------------------------------------------------------------------------

TEST_F(SessionTest, DisconnectTellsTheServiceThenClearsTheSessionAndTheCredential) {
  // The session is set up through auto_connect with the cookie, so the sign-out must send that
  // cookie.
  store_credential(svc.base_url(), kSession, "");
  ASSERT_TRUE(call("auto_connect").ok());
  svc.log().clear();
  auto answer = call_text("disconnect");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  auto logout = svc.log().requests_to("/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].method, "GET");
  EXPECT_EQ(logout[0].header("Cookie"), "session=ses-fixed");
  // The service side no longer lists the session, so it was ended there, not only dropped locally.
  EXPECT_TRUE(svc.store().account(user).sessions.empty());  // the service ended it
  EXPECT_FALSE(signed_in());

  // Only cookie and token are cleared; server, email, org, user and mount point stay for the next
  // sign-in.
  settings::Settings s = settings();
  EXPECT_EQ(s.cookie, "");
  EXPECT_EQ(s.token, "");
  EXPECT_EQ(s.server_url, svc.base_url());
  EXPECT_EQ(s.email, "u1@example.com");
  EXPECT_EQ(s.org_id, "acme");
  EXPECT_EQ(s.user_id, "member-7");
  EXPECT_EQ(s.mount_point, "/mnt/c");

  auto listing = call("list", {{"path", ""}});
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error(), "未接続です。ログインしてください");
  // With the credential cleared, a later start has nothing to restore.
  EXPECT_EQ(*call_text("auto_connect"), "null");  // the next start finds no credential
}

// A token session signs out with the Authorization header and no Cookie header.
TEST_F(SessionTest, DisconnectSendsTheTokenOfATokenSession) {
  store_test_session(service::Credential{service::Credential::Kind::BearerToken, kToken},
                     "/home/u1");
  ASSERT_TRUE(call("disconnect").ok());
  auto logout = svc.log().requests_to("/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].header("Authorization"), "Bearer tok-fixed");
  EXPECT_FALSE(logout[0].header("Cookie"));
  EXPECT_FALSE(signed_in());
}

// Settings hold a credential but no session is live: no request is sent, yet the credential is
// still cleared and the identity kept.
TEST_F(SessionTest, DisconnectWithoutASessionSendsNothingAndClearsTheCredential) {
  store_credential(svc.base_url(), kSession, kToken);
  auto answer = call_text("disconnect");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(svc.log().size(), 0u);
  EXPECT_EQ(settings().cookie, "");
  EXPECT_EQ(settings().token, "");
  EXPECT_EQ(settings().email, "u1@example.com");
}

// Both a 500 reply and a 200 reply cut after one byte must still end in a clean sign-out.
TEST_F(SessionTest, DisconnectIgnoresAFailedSignOut) {
  for (const Fault& f :
       {Fault{.path = "/logout", .status = 500, .body = "x"},
        Fault{.path = "/logout", .status = 200, .body = "0123456789", .cut_after = 1}}) {
    // Credential and session are set up again each round because the previous disconnect cleared
    // them.
    store_credential(svc.base_url(), kSession, "");
    store_test_session(service::Credential{service::Credential::Kind::SessionCookie, kSession},
                       "/home/u1");
    svc.faults().add(f);
    auto answer = call_text("disconnect");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "null");
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(settings().cookie, "");
  }
}

TEST_F(SessionTest, DisconnectFromAnUnreachableServer) {
  store_credential(svc.base_url(), kSession, "");
  // The session points at a server that cannot be reached, while the settings point at the running
  // service.
  Status stored = test::store_session_on(*state, unreachable_url(),
                                         {service::Credential::Kind::SessionCookie, kSession});
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_TRUE(call("disconnect").ok());
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(settings().cookie, "");
}

TEST_F(SessionTest, ASignOutThatIsNeverAnsweredDoesNotHoldTheCredential) {
  // The service takes the request and does not answer (until it stops); the sign-out goes on
  // once its limit has passed.
  store_credential(svc.base_url(), kSession, "");
  store_test_session(service::Credential{service::Credential::Kind::SessionCookie, kSession},
                     "/home/u1");
  // The service holds the logout request for ten minutes, far beyond the limit passed below.
  svc.faults().add({.path = "/logout", .delay = std::chrono::minutes(10)});
  // An explicit 300 ms limit keeps the test short; the default limit, kLogoutTimeout, is checked
  // to be 30 s further down.
  service::disconnect(app(), std::chrono::milliseconds(300));
  // The request did reach the service before the limit expired.
  EXPECT_EQ(svc.log().requests_to("/logout").size(), 1u);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(settings().cookie, "");
  EXPECT_EQ(service::kLogoutTimeout, std::chrono::seconds(30));
}

// --- usage -------------------------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::optional<Fault> fault;
  const char* answer;  // the usage object, or the error text when `error`
  // Selects whether `answer` is compared as an error text or as the usage object.
  bool error = false;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public SessionTest, public ::testing::WithParamInterface<UsageCase> {};

// Usage sends one client-info request with the session's token and copies objects, quota_bytes and
// used_bytes into objects, quotaBytes and usedBytes.
TEST_P(Usage, CopiesThreeMembersOfTheClientInformation) {
  const auto& c = GetParam();
  store_test_session(service::Credential{service::Credential::Kind::BearerToken, kToken},
                     "/home/u1");
  if (c.fault) svc.faults().add(*c.fault);
  auto answer = call_text("usage");
  // Exactly one request, so usage neither retries nor lists.
  ASSERT_EQ(svc.log().size(), 1u);
  EXPECT_EQ(svc.log().requests()[0].target(), "/account/api/client-info");
  EXPECT_EQ(svc.log().requests()[0].header("Authorization"), "Bearer tok-fixed");
  test::expect_answer(answer, c.error, c.answer);
  // Even a 401 keeps the session.
  EXPECT_TRUE(signed_in());  // no failure signs out
}

// Path the faults below replace, the same client-info path usage calls.
constexpr const char* kInfoPath = "/account/api/client-info";

// Missing members become null, values keep their JSON kind ("many", 1.5), a non-object or empty
// body gives all nulls, a 401 passes the service's error text through and a 502 HTML page gives a
// status message.
INSTANTIATE_TEST_SUITE_P(
    Replies, Usage,
    ::testing::Values(
        UsageCase{"Service", std::nullopt,
                  R"({"objects":2,"quotaBytes":10737418240,"usedBytes":8})"},
        UsageCase{
            "WithoutObjects",
            Fault{.path = kInfoPath, .status = 200, .body = R"({"quota_bytes":1,"used_bytes":0})"},
            R"({"objects":null,"quotaBytes":1,"usedBytes":0})"},
        UsageCase{
            "KindsKept",
            Fault{
                .path = kInfoPath, .status = 200, .body = R"({"objects":"many","used_bytes":1.5})"},
            R"({"objects":"many","quotaBytes":null,"usedBytes":1.5})"},
        UsageCase{"NotAnObject", Fault{.path = kInfoPath, .status = 200, .body = "[]"},
                  R"({"objects":null,"quotaBytes":null,"usedBytes":null})"},
        UsageCase{"EmptyBody", Fault{.path = kInfoPath, .status = 200},
                  R"({"objects":null,"quotaBytes":null,"usedBytes":null})"},
        UsageCase{"Refused",
                  Fault{.path = kInfoPath,
                        .status = 401,
                        .body = R"({"error":"再度ログインしてください"})"},
                  "再度ログインしてください", true},
        UsageCase{
            "ServerError",
            Fault{.path = kInfoPath, .status = 502, .body = "<html/>", .content_type = "text/html"},
            "サーバーエラー (502 Bad Gateway)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a session usage fails with the not-connected message and sends nothing.
TEST_F(SessionTest, UsageWithoutASessionSendsNothing) {
  auto answer = call("usage");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "未接続です。ログインしてください");
  EXPECT_EQ(svc.log().size(), 0u);
}

}  // namespace
}  // namespace cv
