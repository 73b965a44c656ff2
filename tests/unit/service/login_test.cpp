// The sign-in commands end to end against the test service over real sockets: password,
// organisation and token sign-in, the second factor, the app-link token, the probe, what lands
// in the settings file, and the failures that leave the session and the settings as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "os/secret_protect.hpp"
#include "service/login_forms.hpp"
#include "support/http_test_support.hpp"
#include "support/peak_memory.hpp"
#include "support/service_commands.hpp"

namespace cv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsvc::Fault;

// Holds a space and a '&' so the form body shows both encodings: it must arrive as
// "pass+word%261".
constexpr const char* kPassword = "pass word&1";
// The second factor of the u2 account. The rows expect it to be sent as "code=135790" once the
// blanks around it are trimmed.
constexpr const char* kCode = "135790";

// "METHOD target" of every request the service received.
std::vector<std::string> requests_of(testsvc::TestService& svc) {
  // Joins each method with its target, query included, so the order and the exact targets can be
  // compared against kPasswordRoad.
  std::vector<std::string> out;
  for (const auto& r : svc.log().requests()) out.push_back(r.method + " " + r.target());
  return out;
}

// A password sign-in without a second factor makes these requests, in this order: the form, the
// probe (client information and the root listing), a GET for an existing app token, and a POST for
// a new one. The POST comes only because the GET found no token, as the AppToken rows show.
const std::vector<std::string> kPasswordRoad = {"POST /login", "GET /account/api/client-info",
                                                "GET /api/list?path=", "GET /account/api/app-token",
                                                "POST /account/api/app-token"};

// Adds three accounts to the service that ServiceCommandTest starts: a password account holding
// one five-byte file, an account with a second factor, and an organisation member with no email.
// The helpers read the settings file and the sessions the service has handed out.
class SignInTest : public test::ServiceCommandTest {
 protected:
  // When https is true the service is started over HTTPS. Each add_account returns an id, kept in
  // the fields below for later lookups in the store.
  void start(bool https = false) {
    start_service(https);
    user = svc.store().add_account({.email = "u1@example.com",
                                    .password = kPassword,
                                    .name = "利用者 一",
                                    .root = "/home/u1"});
    // These five bytes are the usedBytes 5, shown as "5 B", that the password and token sign-ins
    // answer.
    svc.store().put_file(user, "a.txt", "hello");
    two_factor = svc.store().add_account({.email = "u2@example.com",
                                          .password = "secret-2",
                                          .name = "二",
                                          .second_factor = kCode,
                                          .root = "/home/u2"});
    // Has no email, so an organisation sign-in answers "email":"" and stores an empty email.
    member = svc.store().add_account({.password = "org-pass",
                                      .name = "組織の人",
                                      .org_id = "acme",
                                      .user_id = "member-7",
                                      .root = "/orgs/acme/7"});
  }

  // Arguments for login_password, with the address exactly as base_url gives it and no code
  // member.
  json password_args(const std::string& email, const std::string& password) const {
    return {{"serverUrl", svc.base_url()}, {"email", email}, {"password", password}};
  }

  // The settings file as written, members in their order.
  ordered_json stored_file() const {
    // Parsed as ordered_json so members keep the order of the file. A missing file records a
    // failure and yields a null value, so the test still runs on.
    auto text = settings_text();
    EXPECT_TRUE(text) << "no settings file";
    return text ? ordered_json::parse(*text) : ordered_json();
  }

  // The one session cookie the service has given the account.
  std::string session_of(const std::string& id) {
    // Expects the account to hold exactly one session. With none it returns an empty string, so
    // later comparisons fail rather than the set being dereferenced.
    auto sessions = svc.store().account(id).sessions;
    EXPECT_EQ(sessions.size(), 1u);
    return sessions.empty() ? std::string() : *sessions.begin();
  }

  // Nothing changed: no settings file and no session.
  void expect_untouched() {
    // gtest builds the streamed message only when the expectation fails, so *settings_text() is
    // read only when there is text to show.
    EXPECT_FALSE(settings_text()) << *settings_text();
    EXPECT_FALSE(signed_in());
  }

  // Store ids returned by add_account, used with svc.store().account(...) to read the sessions and
  // tokens each account holds.
  std::string user, two_factor, member;
};

// A table of cases against the started service.
template <class Case>
class SignInTable : public SignInTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Starts the service over plain HTTP before each row of a table.
  void SetUp() override { start(); }
};

class PasswordSignIn : public SignInTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The bool parameter selects HTTPS when true, so each password test runs over both transports.
  void SetUp() override { start(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Transports, PasswordSignIn, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_P(PasswordSignIn, SignsInTradesTheCookieForATokenAndStoresIt) {
  // The typed address has blanks before it and a slash and a blank after it. The requests still
  // reach the service, while the file keeps the address exactly as typed.
  const std::string typed = "  " + svc.base_url() + "/ ";
  auto answer =
      call_text("login_password",
                {{"serverUrl", typed}, {"email", "u1@example.com"}, {"password", kPassword}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The answer's members come out sorted. The quota is formatted in steps of 1024: 10737418240 is
  // 10 × 1024³ and shows as "10.0 GB", while 5 shows as "5 B" with no decimal.
  EXPECT_EQ(
      *answer,
      R"({"credKind":"token","email":"u1@example.com","name":"利用者 一","quotaBytes":10737418240,)"
      R"("quotaHuman":"10.0 GB","root":"/home/u1","usedBytes":5,"usedHuman":"5 B"})");

  EXPECT_EQ(requests_of(svc), kPasswordRoad);
  auto requests = svc.log().requests();
  // The first request is the form, URL-encoded and sent with neither a cookie nor a bearer token.
  const auto& form = requests[0];
  EXPECT_EQ(form.body, "email=u1%40example.com&password=pass+word%261");
  EXPECT_EQ(form.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(form.header("Cookie"));
  EXPECT_FALSE(form.header("Authorization"));
  const std::string cookie = session_of(user);
  // Every later request (the probe and both token calls) carries the session cookie from the
  // form's reply and no Authorization header.
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Cookie"), "session=" + cookie) << requests[i];
    EXPECT_FALSE(requests[i].header("Authorization"));
  }
  // The POST that asks for a new token has an empty body and no Content-Type.
  EXPECT_EQ(requests[4].body, "");
  EXPECT_FALSE(requests[4].header("Content-Type"));

  // The session works with the new token.
  auto tokens = svc.store().account(user).app_tokens;
  ASSERT_EQ(tokens.size(), 1u);
  const std::string token = *tokens.begin();
  // Clearing the log makes at(0) the listing's own request.
  svc.log().clear();
  auto listing = call("list", {{"path", ""}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ((*listing)["rel"], "/");
  EXPECT_EQ(svc.log().requests().at(0).header("Authorization"), "Bearer " + token);

  // The address exactly as typed; the token protected in the file, clear in the record.
  ordered_json file = stored_file();
  EXPECT_EQ(file["serverUrl"], typed);
  const std::string stored_token = file["token"];
  EXPECT_TRUE(os::has_protected_marker(stored_token)) << stored_token;
  EXPECT_THAT(*settings_text(), Not(HasSubstr(token)));
  EXPECT_THAT(*settings_text(), Not(HasSubstr(kPassword)));
  // A token sign-in writes an empty cookie and empty organisation and user ids next to the
  // protected token.
  EXPECT_EQ(file["cookie"], "");
  EXPECT_EQ(file["email"], "u1@example.com");
  EXPECT_EQ(file["orgId"], "");
  EXPECT_EQ(file["userId"], "");
  EXPECT_EQ(settings().token, token);
}

// Seeds the settings with an old cookie, old organisation ids and unrelated preferences. After the
// sign-in the credential fields are replaced (cookie cleared, token set, ids emptied) while the
// mount point, download directory and tray choice stay.
TEST_P(PasswordSignIn, KeepsTheOtherSettingsAndDropsTheOldCredentialAndIds) {
  settings::Settings before = settings();
  before.cookie = "old-cookie";
  before.org_id = "old-org";
  before.user_id = "old-user";
  before.mount_point = "/mnt/cloud";
  before.download_dir = "/tmp/dl";
  before.minimize_to_tray = false;
  save(before);
  ASSERT_TRUE(call("login_password", password_args("u1@example.com", kPassword)).ok());
  settings::Settings after = settings();
  EXPECT_EQ(after.cookie, "");
  EXPECT_FALSE(after.token.empty());
  EXPECT_EQ(after.org_id, "");
  EXPECT_EQ(after.user_id, "");
  EXPECT_EQ(after.mount_point, "/mnt/cloud");
  EXPECT_EQ(after.download_dir, "/tmp/dl");
  EXPECT_FALSE(after.minimize_to_tray);
}

// --- the second factor ----------------------------------------------------------------------

struct CodeCase {
  const char* name;
  json code;          // null: no "code" member
  bool given = true;  // false: the member is left out
  const char* error;  // "" for a sign-in
  const char* body;   // the second-factor form's body; nullptr when it is not sent
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// Runs each CodeCase against the u2 account, which asks for a second factor.
class SecondFactor : public SignInTable<CodeCase> {};

// A row with no body expects the first form alone. Otherwise the second request must be the
// second-factor form, URL-encoded, sent with the pending cookie.
TEST_P(SecondFactor, AsksForTheCodeAndSendsItTrimmed) {
  const auto& c = GetParam();
  json args = password_args("u2@example.com", "secret-2");
  // When `given` is true the member is set even to null, so "Null" sends "code":null while
  // "Absent" leaves the member out. Both answer "2FA_REQUIRED".
  if (c.given) args["code"] = c.code;
  auto answer = call("login_password", args);
  auto requests = svc.log().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target(), "/login");
  if (!c.body) {
    EXPECT_EQ(requests.size(), 1u);
  } else {
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target(), "/login/2fa");
    EXPECT_EQ(requests[1].body, c.body);
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    // The cookie of the first form, which only the second-factor form accepts.
    EXPECT_THAT(requests[1].header("Cookie").value_or(""),
                ::testing::StartsWith("session=pending-"));
  }
  // An empty error text marks a success row. A failing row must leave no settings file and no
  // session.
  if (*c.error) {
    ASSERT_FALSE(answer.ok()) << answer->dump();
    EXPECT_EQ(answer.error(), c.error);
    expect_untouched();
    return;
  }
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["email"], "u2@example.com");
  EXPECT_EQ((*answer)["root"], "/home/u2");
  // The probe used the cookie of the second-factor form, not the first one.
  EXPECT_EQ(requests.at(2).header("Cookie"), "session=" + session_of(two_factor));
  EXPECT_EQ(settings().email, "u2@example.com");
}

// Null, empty and blank-only codes (U+3000 counts as blank) mean no code, so only the first form
// is sent and the answer is "2FA_REQUIRED". Blanks around a code are trimmed, but an inner blank
// is kept and sent as '+', and the service refuses that code.
INSTANTIATE_TEST_SUITE_P(
    Codes, SecondFactor,
    ::testing::Values(
        CodeCase{"Absent", nullptr, false, "2FA_REQUIRED", nullptr},
        CodeCase{"Null", nullptr, true, "2FA_REQUIRED", nullptr},
        CodeCase{"Empty", "", true, "2FA_REQUIRED", nullptr},
        CodeCase{"Blanks", " \t\u3000 ", true, "2FA_REQUIRED", nullptr},
        CodeCase{"Exact", kCode, true, "", "code=135790"},
        CodeCase{"BlanksAround", std::string("  ") + kCode + "\n\u3000", true, "", "code=135790"},
        CodeCase{"Wrong", "000000", true, "確認コードが正しくありません", "code=000000"},
        CodeCase{"InnerBlank", "135 790", true, "確認コードが正しくありません", "code=135+790"}),
    [](const auto& info) { return std::string(info.param.name); });

class SignIn : public SignInTest {
 protected:
  void SetUp() override { start(); }
};

// A code given when the first form does not lead to the second factor is ignored: the requests are
// the same as without it.
TEST_F(SignIn, ACodeIsNotSentWhenNoSecondFactorIsAsked) {
  json args = password_args("u1@example.com", kPassword);
  args["code"] = "123456";
  ASSERT_TRUE(call("login_password", args).ok());
  EXPECT_EQ(requests_of(svc), kPasswordRoad);
}

// With a zero lifetime the pending sign-in has expired by the time the code is posted, and the
// client answers with its sign-in-again message.
TEST_F(SignIn, AnExpiredSecondFactorAsksToSignInAgain) {
  svc.store().set_second_factor_ttl(std::chrono::milliseconds(0));
  json args = password_args("u2@example.com", "secret-2");
  args["code"] = kCode;
  auto answer = call("login_password", args);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "確認の有効期限が切れました。もう一度ログインしてください");
  expect_untouched();
}

// A fault that replaces the service's reply to the second-factor form, and the error it must give.
struct CodeReplyCase {
  const char* name;
  Fault fault;
  const char* error;
};

void PrintTo(const CodeReplyCase& c, std::ostream* os) { *os << c.name; }

class SecondFactorReply : public SignInTable<CodeReplyCase> {};

// Every row fails after exactly two requests, the two forms, and stores nothing.
TEST_P(SecondFactorReply, IsRefusedUnlessARedirectWithACookie) {
  svc.faults().add(GetParam().fault);
  json args = password_args("u2@example.com", "secret-2");
  args["code"] = kCode;
  auto answer = call("login_password", args);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), GetParam().error);
  EXPECT_EQ(svc.log().size(), 2u);
  expect_untouched();
}

// A 200 is refused even when it sets a cookie, and its message carries the status. An error page's
// alert text becomes the message. A redirect without a cookie fails for lack of a session. A
// redirect that points back at the form, even on another host with a trailing slash, reads as
// expired. A reply cut after two bytes fails as not sent.
INSTANTIATE_TEST_SUITE_P(
    Replies, SecondFactorReply,
    ::testing::Values(
        CodeReplyCase{"OkWithoutMessage",
                      {.path = "/login/2fa",
                       .status = 200,
                       .body = "<html><body>ok</body></html>",
                       .content_type = "text/html"},
                      "確認コードが正しくありません（HTTP 200 OK）"},
        CodeReplyCase{
            "OkWithCookie",
            {.path = "/login/2fa", .status = 200, .headers = {{"Set-Cookie", "session=s1"}}},
            "確認コードが正しくありません（HTTP 200 OK）"},
        CodeReplyCase{"ErrorPage",
                      {.path = "/login/2fa",
                       .status = 429,
                       .body = "<div class=\"alert alert-error\">試行回数が多すぎます</div>",
                       .content_type = "text/html"},
                      "試行回数が多すぎます"},
        CodeReplyCase{"RedirectWithoutCookie",
                      {.path = "/login/2fa", .status = 302, .headers = {{"Location", "/"}}},
                      "ログインできませんでした（セッションを取得できません）"},
        CodeReplyCase{"RedirectBackToTheForm",
                      {.path = "/login/2fa",
                       .status = 303,
                       .headers = {{"Location", "https://elsewhere.example/login/2fa/"},
                                   {"Set-Cookie", "session=s2"}}},
                      "確認の有効期限が切れました。もう一度ログインしてください"},
        CodeReplyCase{"BrokenReply",
                      {.path = "/login/2fa", .status = 302, .body = "0123456789", .cut_after = 2},
                      "確認コードを送信できません"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- refused and failed forms -----------------------------------------------------------------

struct FormFailureCase {
  // The fault for the /login reply. With nullopt the real service judges the given password.
  const char* name;
  std::optional<Fault> fault;
  const char* password;
  const char* error;
};

void PrintTo(const FormFailureCase& c, std::ostream* os) { *os << c.name; }

class FormFailure : public SignInTable<FormFailureCase> {};

// A bearer session of the member account is stored before each row. The failed sign-in must stop
// after its one form and write no settings file, and `list` still runs on the member's session.
TEST_P(FormFailure, AnswersItsTextAndChangesNothing) {
  const auto& c = GetParam();
  if (c.fault) svc.faults().add(*c.fault);
  store_test_session(
      service::Credential{service::Credential::Kind::BearerToken, svc.store().add_token(member)},
      "/orgs/acme/7");
  auto answer = call("login_password", password_args("u1@example.com", c.password));
  ASSERT_FALSE(answer.ok()) << answer->dump();
  EXPECT_EQ(answer.error(), c.error);
  EXPECT_EQ(svc.log().size(), 1u);  // nothing after the form
  EXPECT_FALSE(settings_text());
  // The session of before stays in place.
  auto listing = call("list", {{"path", ""}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ((*listing)["path"], "/orgs/acme/7");
}

// Where the alert text is found it becomes the message, decoded once, and an invalid UTF-8 byte
// becomes U+FFFD. Otherwise the status and its reason phrase make the message, with "<unknown
// status code>" for 599. A success without a usable cookie (none, or "Session" with a capital S)
// fails for lack of a session. A cut reply fails with the server-address message.
INSTANTIATE_TEST_SUITE_P(
    Failures, FormFailure,
    ::testing::Values(
        FormFailureCase{"WrongPassword", std::nullopt, "wrong",
                        "メールアドレスまたはパスワードが正しくありません"},
        FormFailureCase{"PageWithoutClosingDiv",
                        Fault{.path = "/login",
                              .status = 401,
                              .body = "<div class=\"alert alert-error\">止まる",
                              .content_type = "text/html"},
                        kPassword, "ログインに失敗しました（HTTP 401 Unauthorized）"},
        FormFailureCase{
            "EscapedMessage",
            Fault{.path = "/login",
                  .status = 403,
                  .body = "<div class=\"alert alert-error\">&amp;lt;a&amp;gt; &quot;x&quot;</div>",
                  .content_type = "text/html"},
            kPassword, "<a> \"x\""},
        FormFailureCase{
            "ServerError",
            Fault{.path = "/login", .status = 500, .body = "oops", .content_type = "text/plain"},
            kPassword, "ログインに失敗しました（HTTP 500 Internal Server Error）"},
        FormFailureCase{"UnknownStatus", Fault{.path = "/login", .status = 599}, kPassword,
                        "ログインに失敗しました（HTTP 599 <unknown status code>）"},
        FormFailureCase{"InvalidUtf8Page",
                        Fault{.path = "/login",
                              .status = 400,
                              .body = "<div class=\"alert alert-error\">bad \xFF byte</div>",
                              .content_type = "text/html"},
                        kPassword, "bad \xEF\xBF\xBD byte"},
        FormFailureCase{"OkWithoutCookie",
                        Fault{.path = "/login", .status = 200, .body = "<html></html>"}, kPassword,
                        "ログインできませんでした（セッションを取得できません）"},
        FormFailureCase{"RedirectWithCapitalCookie",
                        Fault{.path = "/login",
                              .status = 302,
                              .headers = {{"Location", "/"}, {"Set-Cookie", "Session=abc"}}},
                        kPassword, "ログインできませんでした（セッションを取得できません）"},
        FormFailureCase{
            "BrokenReply",
            Fault{.path = "/login", .status = 200, .body = "0123456789", .cut_after = 3}, kPassword,
            "ログイン要求を送信できません（サーバー URL をご確認ください）"},
        // Pages that never end: read up to their bound, then a refusal's status makes its
        // message and a success fails as a broken reply.
        FormFailureCase{"EndlessRefusalPage",
                        Fault{.path = "/login",
                              .status = 401,
                              .body = "<div class=\"alert alert-error\">",
                              .content_type = "text/html",
                              .repeat = "no ",
                              .repeat_bytes = Fault::kEndless},
                        kPassword, "ログインに失敗しました（HTTP 401 Unauthorized）"},
        FormFailureCase{"EndlessSuccessPage",
                        Fault{.path = "/login",
                              .status = 200,
                              .body = "<html>",
                              .content_type = "text/html",
                              .repeat = "yes ",
                              .repeat_bytes = Fault::kEndless},
                        kPassword,
                        "ログイン要求を送信できません（サーバー URL をご確認ください）"}),
    [](const auto& info) { return std::string(info.param.name); });

// A redirect's page is never needed: one that never ends is dropped at its bound and the
// sign-in goes on with the redirect's cookie; the second-factor form's refusal likewise. The
// pages cost far less memory than they would whole.
TEST_F(SignIn, EndlessPagesOfTheFormsAreDroppedAtTheirBound) {
  // Measures the rise in memory from here, so the 64 MiB check at the end covers both endless
  // pages.
  const test::PeakMemory peak;
  // The redirect carries a valid session taken from the store, so the sign-in can go on even
  // though the page never ends.
  svc.faults().add(
      {.path = "/login",
       .status = 302,
       .body = "<html>",
       .content_type = "text/html",
       .headers = {{"Location", "/"}, {"Set-Cookie", "session=" + svc.store().add_session(user)}},
       .repeat = "moved ",
       .repeat_bytes = Fault::kEndless});
  auto signed_in = call("login_password", password_args("u1@example.com", kPassword));
  ASSERT_TRUE(signed_in.ok()) << signed_in.error();
  EXPECT_EQ((*signed_in)["email"], "u1@example.com");

  // No closing div arrives within the bound, so the refusal's message is built from its status
  // (400) rather than from the alert.
  svc.faults().add({.path = "/login/2fa",
                    .status = 400,
                    .body = "<div class=\"alert alert-error\">",
                    .content_type = "text/html",
                    .repeat = "wrong ",
                    .repeat_bytes = Fault::kEndless});
  auto args = password_args("u2@example.com", "secret-2");
  args["code"] = kCode;
  auto refused = call("login_password", args);
  ASSERT_FALSE(refused.ok()) << refused->dump();
  EXPECT_EQ(refused.error(), "確認コードが正しくありません（HTTP 400 Bad Request）");
  EXPECT_LT(peak.rise(), 64 * test::PeakMemory::kMiB);
}

// An unreachable server, an address that does not parse (" / ") and a non-HTTP scheme all fail the
// same way, for both the password and the organisation forms.
TEST_F(SignIn, AnAddressThatCannotBeReachedOrParsedFailsTheForm) {
  for (const std::string& url :
       {unreachable_url(), std::string(" / "), std::string("ftp://127.0.0.1:1")}) {
    SCOPED_TRACE(url);
    auto answer = call("login_password",
                       {{"serverUrl", url}, {"email", "u1@example.com"}, {"password", kPassword}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "ログイン要求を送信できません（サーバー URL をご確認ください）");
    answer = call(
        "login_org",
        {{"serverUrl", url}, {"orgId", "acme"}, {"userId", "member-7"}, {"password", "org-pass"}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "ログイン要求を送信できません（サーバー URL をご確認ください）");
  }
  expect_untouched();
}

// Sign-in where no HTTP client can be made: no file descriptor is left for a new client's
// connection pool (the child of a death test, so nothing else of the run is hurt).
using SignInDeathTest = SignIn;

// In the child, only three descriptors are allowed, so no HTTP client can be made. Each of the
// three entry points must return the client-creation message itself. The child prints each text to
// stderr and exits with 0 only if all three match.
TEST_F(SignInDeathTest, AClientThatCannotBeMadeKeepsItsOwnText) {
#ifdef CV_SANITIZED
  // The sanitizers' runtime checks memory through a pipe of its own, which three descriptors
  // leave no room for: every check would then report a fault that is not there.
  GTEST_SKIP() << "needs descriptors the sanitizers' runtime takes";
#endif
  // The threadsafe style re-executes the test binary for the child, so the child does not start
  // inside a fork of the running process and its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto sign_in_without_clients = [&] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is lowered, and only inside the death test's child.
    limit.rlim_cur = 3;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    auto error_of = [](const auto& result) {
      // A success yields a marker text that never equals the expected message, so it counts as a
      // mismatch.
      return result ? std::string("<no error>") : result.error();
    };
    const std::vector<std::string> texts = {
        error_of(call("login_password", password_args("u1@example.com", kPassword))),
        error_of(service::post_login_form(svc.base_url(), "/login/org", {{"org_id", "acme"}})),
        error_of(service::second_factor_step({"cookie", true}, svc.base_url(), std::string(kCode))),
    };
    bool kept = true;
    for (const auto& text : texts) {
      std::fprintf(stderr, "%s\n", text.c_str());
      kept = kept && text == "HTTP クライアントを作成できません";
    }
    // _Exit ends the child at once, without destructors or atexit handlers, and its code is what
    // EXPECT_EXIT checks.
    std::_Exit(kept ? 0 : 1);
  };
  EXPECT_EXIT(sign_in_without_clients(), ::testing::ExitedWithCode(0), "");
}

// The service answers /login with a 307 back to /login. The client must not follow it: one request
// is logged, and the reply's missing cookie gives the session error.
TEST_F(SignIn, TheFormIsNotRedirected) {
  svc.faults().add(
      {.path = "/login", .redirect_to = svc.base_url() + "/login", .redirect_status = 307});
  auto answer = call("login_password", password_args("u1@example.com", kPassword));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "ログインできませんでした（セッションを取得できません）");
  EXPECT_EQ(svc.log().size(), 1u);
}

// --- organisation sign-in -------------------------------------------------------------------

TEST_F(SignIn, OrganisationSignInStoresTheIdsAsReceivedAndNoIdAsEmail) {
  // "code": null is taken as no code, and the member account needs none.
  auto answer = call_text("login_org", {{"serverUrl", svc.base_url()},
                                        {"orgId", "acme"},
                                        {"userId", "member-7"},
                                        {"password", "org-pass"},
                                        {"code", nullptr}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(
      *answer,
      R"({"credKind":"token","email":"","name":"組織の人","quotaBytes":10737418240,"quotaHuman":"10.0 GB",)"
      R"("root":"/orgs/acme/7","usedBytes":0,"usedHuman":"0 B"})");
  auto requests = svc.log().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target(), "/login/org");
  // The organisation form sends org_id, user_id and password, in that order.
  EXPECT_EQ(requests[0].body, "org_id=acme&user_id=member-7&password=org-pass");
  settings::Settings s = settings();
  EXPECT_EQ(s.email, "");
  EXPECT_EQ(s.org_id, "acme");
  EXPECT_EQ(s.user_id, "member-7");
  EXPECT_FALSE(s.token.empty());
}

// The first call stops at "2FA_REQUIRED". The second posts the organisation form again and then
// the code form, and the stored email comes from the service, since none was typed.
TEST_F(SignIn, OrganisationSignInWithSecondFactorAndEmail) {
  const std::string id = svc.store().add_account({.email = "boss@acme.example",
                                                  .password = "pw",
                                                  .org_id = "acme",
                                                  .user_id = "boss",
                                                  .second_factor = "777"});
  json args = {
      {"serverUrl", svc.base_url()}, {"orgId", "acme"}, {"userId", "boss"}, {"password", "pw"}};
  auto first = call("login_org", args);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "2FA_REQUIRED");
  args["code"] = " 777 ";
  auto second = call("login_org", args);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(settings().email, "boss@acme.example");
  EXPECT_EQ(svc.log().requests_to("/login/org").size(),
            2u);  // the form is posted anew with the code
  EXPECT_EQ(svc.log().requests_to("/login/2fa").at(0).body, "code=777");
  (void)id;
}

// The client information names no email, so the answer's email is null while the settings keep the
// email that was typed.
TEST_F(SignIn, ThePasswordEmailIsKeptWhenTheServiceNamesNone) {
  svc.faults().add({.path = "/account/api/client-info", .status = 200, .body = R"({"name":"n"})"});
  auto answer = call("login_password", password_args("u1@example.com", kPassword));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["email"], nullptr);
  EXPECT_EQ(settings().email, "u1@example.com");
}

// --- the app-link token -----------------------------------------------------------------------

struct TokenRoad {
  const char* name;
  std::vector<Fault> faults;
  bool has_token;  // the account holds the token "tok-known" before
  bool bearer;     // the session ends with an app-link token, else with the cookie
  bool posts;      // a POST asks for a new token
};

void PrintTo(const TokenRoad& c, std::ostream* os) { *os << c.name; }

// Runs each TokenRoad through a password sign-in of the u1 account.
class AppToken : public SignInTable<TokenRoad> {};

// The credential kind decides what is stored. With a token, the cookie is empty and the token is
// one the account holds. With the cookie, the token is empty and the file holds the cookie in
// protected form. A follow-up `list` must send whichever credential was kept.
TEST_P(AppToken, EndsWithATokenOrKeepsTheCookie) {
  const auto& c = GetParam();
  if (c.has_token) svc.store().add_token(user, "tok-known");
  for (const auto& f : c.faults) svc.faults().add(f);
  auto answer = call("login_password", password_args("u1@example.com", kPassword));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["credKind"], c.bearer ? "token" : "cookie");
  // One request to the token path means only the GET was made; two means a POST followed it.
  EXPECT_EQ(svc.log().requests_to("/account/api/app-token").size(), c.posts ? 2u : 1u);

  const std::string cookie = session_of(user);
  settings::Settings s = settings();
  if (c.bearer) {
    EXPECT_EQ(s.cookie, "");
    EXPECT_TRUE(svc.store().account(user).app_tokens.contains(s.token)) << s.token;
    if (c.has_token) {
      EXPECT_EQ(s.token, "tok-known");
    }
  } else {
    EXPECT_EQ(s.token, "");
    EXPECT_EQ(s.cookie, cookie);
    EXPECT_TRUE(os::has_protected_marker(stored_file()["cookie"].get<std::string>()));
  }
  // The session works with the credential it ended with.
  svc.log().clear();
  auto listing = call("list", {{"path", ""}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  auto sent = svc.log().requests().at(0);
  if (c.bearer)
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + s.token);
  else
    EXPECT_EQ(sent.header("Cookie"), "session=" + cookie);
}

// The GET and the POST share this path; each row's fault picks one of them by method.
const char* const kTokenPath = "/account/api/app-token";

// A GET that returns a token string ends with that token and no POST. A GET that is refused or cut
// keeps the cookie, also with no POST. A GET whose body is not an object holding a text token
// leads to a POST. A POST that returns an empty token, no token or a refusal keeps the cookie.
INSTANTIATE_TEST_SUITE_P(
    Roads, AppToken,
    ::testing::Values(
        TokenRoad{"GetWithToken", {}, true, true, false},
        TokenRoad{"GetEmptyThenPost", {}, false, true, true},
        TokenRoad{
            "GetNotFound",
            {{.path = kTokenPath, .method = "GET", .status = 404, .body = R"({"error":"none"})"}},
            true,
            false,
            false},
        TokenRoad{"GetBroken",
                  {{.path = kTokenPath,
                    .method = "GET",
                    .status = 200,
                    .body = R"({"token":"x"})",
                    .cut_after = 4}},
                  true,
                  false,
                  false},
        TokenRoad{"GetTokenNotText",
                  {{.path = kTokenPath, .method = "GET", .status = 200, .body = R"({"token":5})"}},
                  false,
                  true,
                  true},
        TokenRoad{
            "GetNotAnObject",
            {{.path = kTokenPath, .method = "GET", .status = 200, .body = R"(["tok-known"])"}},
            false,
            true,
            true},
        TokenRoad{"GetNotJson",
                  {{.path = kTokenPath, .method = "GET", .status = 200, .body = "token"}},
                  false,
                  true,
                  true},
        // An empty token is no credential: the working cookie stays.
        TokenRoad{
            "PostEmpty",
            {{.path = kTokenPath, .method = "POST", .status = 200, .body = R"({"token":""})"}},
            false,
            false,
            true},
        TokenRoad{"PostWithoutToken",
                  {{.path = kTokenPath, .method = "POST", .status = 200, .body = R"({"ok":true})"}},
                  false,
                  false,
                  true},
        TokenRoad{
            "PostRefused",
            {{.path = kTokenPath, .method = "POST", .status = 403, .body = R"({"error":"no"})"}},
            false,
            false,
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// The POST returns an empty token, so the cookie is stored. A fresh AppState then signs in from
// the file with that cookie.
TEST_F(SignIn, AnEmptyTokenFromThePostLeavesACredentialForTheNextStart) {
  svc.faults().add(
      {.path = kTokenPath, .method = "POST", .status = 200, .body = R"({"token":""})"});
  ASSERT_TRUE(call("login_password", password_args("u1@example.com", kPassword)).ok());
  // Replacing the state drops the in-memory session, so auto_connect can only use what the
  // settings file holds.
  state = std::make_shared<service::AppState>();  // the next start
  auto restored = call("auto_connect");
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ((*restored)["credKind"], "cookie");
  EXPECT_EQ((*restored)["root"], "/home/u1");
}

// --- token sign-in and the probe ----------------------------------------------------------------

class TokenSignIn : public SignInTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { start(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Transports, TokenSignIn, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// A token sign-in sends only the probe's two requests, both with the bearer token. The address
// with "//" appended is stored as typed.
TEST_P(TokenSignIn, ProbesAndStoresTheToken) {
  const std::string token = svc.store().add_token(user);
  const std::string typed = svc.base_url() + "//";
  auto answer = call_text("connect", {{"serverUrl", typed}, {"token", token}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(
      *answer,
      R"({"credKind":"token","email":"u1@example.com","name":"利用者 一","quotaBytes":10737418240,)"
      R"("quotaHuman":"10.0 GB","root":"/home/u1","usedBytes":5,"usedHuman":"5 B"})");
  EXPECT_THAT(requests_of(svc), ElementsAre("GET /account/api/client-info", "GET /api/list?path="));
  for (const auto& r : svc.log().requests())
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token);
  ordered_json file = stored_file();
  EXPECT_EQ(file["serverUrl"], typed);
  EXPECT_TRUE(os::has_protected_marker(file["token"].get<std::string>()));
  EXPECT_EQ(file["cookie"], "");
  EXPECT_EQ(file["email"], "u1@example.com");
  EXPECT_EQ(settings().token, token);
  EXPECT_TRUE(signed_in());
}

// A fault on the client information or the listing, and the exact answer or error text.
struct ProbeCase {
  const char* name;
  Fault fault;
  const char* answer;  // the AccountInfo, or the error text when `error`
  bool error = false;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class Probe : public SignInTable<ProbeCase> {};

// Each row signs in with a valid token. A failing row must leave nothing stored.
TEST_P(Probe, BuildsTheAnswerFromTheClientInformation) {
  const auto& c = GetParam();
  const std::string token = svc.store().add_token(user);
  svc.faults().add(c.fault);
  auto answer = call_text("connect", {{"serverUrl", svc.base_url()}, {"token", token}});
  if (c.error) {
    ASSERT_FALSE(answer.ok()) << *answer;
    EXPECT_EQ(answer.error(), c.answer);
    expect_untouched();
    return;
  }
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, c.answer);
}

constexpr const char* kInfo = "/account/api/client-info";

// Client information members are copied whatever their JSON type and renamed to camel case. A
// missing member becomes null, except quotaBytes and usedBytes, which become 0; a member sent as
// null stays null. A body that is not an object, or is empty, counts as no members. The root is
// the listing's "path" when it is text, else "". A server error gives the status message, and a
// refused listing gives its "error" text.
INSTANTIATE_TEST_SUITE_P(
    Replies, Probe,
    ::testing::Values(
        ProbeCase{
            "InfoNotAnObject",
            {.path = kInfo, .status = 200, .body = "[1,2]"},
            R"({"credKind":"token","email":null,"name":null,"quotaBytes":0,"quotaHuman":null,"root":"/home/u1",)"
            R"("usedBytes":0,"usedHuman":null})"},
        ProbeCase{
            "InfoEmpty",
            {.path = kInfo, .status = 200},
            R"({"credKind":"token","email":null,"name":null,"quotaBytes":0,"quotaHuman":null,"root":"/home/u1",)"
            R"("usedBytes":0,"usedHuman":null})"},
        ProbeCase{
            "InfoWithoutUsed",
            {.path = kInfo, .status = 200, .body = R"({"email":"e@x","quota_bytes":7})"},
            R"({"credKind":"token","email":"e@x","name":null,"quotaBytes":7,"quotaHuman":null,"root":"/home/u1",)"
            R"("usedBytes":0,"usedHuman":null})"},
        ProbeCase{
            "KindsKept",
            {.path = kInfo,
             .status = 200,
             .body =
                 R"({"email":5,"name":{"a":1},"quota_bytes":null,"used_bytes":"12","used_human":[],"extra":1})"},
            R"({"credKind":"token","email":5,"name":{"a":1},"quotaBytes":null,"quotaHuman":null,"root":"/home/u1",)"
            R"("usedBytes":"12","usedHuman":[]})"},
        ProbeCase{
            "ListingWithoutPath",
            {.path = "/api/list", .status = 200, .body = R"({"files":[]})"},
            R"({"credKind":"token","email":"u1@example.com","name":"利用者 一","quotaBytes":10737418240,)"
            R"("quotaHuman":"10.0 GB","root":"","usedBytes":5,"usedHuman":"5 B"})"},
        ProbeCase{
            "ListingPathNotText",
            {.path = "/api/list", .status = 200, .body = R"({"path":7})"},
            R"({"credKind":"token","email":"u1@example.com","name":"利用者 一","quotaBytes":10737418240,)"
            R"("quotaHuman":"10.0 GB","root":"","usedBytes":5,"usedHuman":"5 B"})"},
        ProbeCase{
            "InfoServerError",
            {.path = kInfo, .status = 500, .body = "<html></html>", .content_type = "text/html"},
            "サーバーエラー (500 Internal Server Error)",
            true},
        ProbeCase{"ListingRefused",
                  {.path = "/api/list", .status = 403, .body = R"({"error":"閲覧できません"})"},
                  "閲覧できません",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty token is still sent with the "Bearer" scheme, and the service's refusal is answered
// with the invalid-token message.
TEST_F(SignIn, AnEmptyTokenIsSentAsItIs) {
  auto answer = call("connect", {{"serverUrl", svc.base_url()}, {"token", ""}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "トークンが無効です");
  EXPECT_EQ(svc.log().requests().at(0).header("Authorization").value_or("<none>").substr(0, 6),
            "Bearer");
  expect_untouched();
}

// The error must be non-empty and must not echo the Authorization scheme.
TEST_F(SignIn, AnUnreachableServerFailsWithTheClientsDescription) {
  auto answer = call("connect", {{"serverUrl", unreachable_url()}, {"token", "t"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
  EXPECT_THAT(answer.error(), Not(HasSubstr("Bearer")));
  expect_untouched();
}

// A server that takes the connection and the request and then never answers: a token sign-in
// still fails with the client's time-out once nothing has moved for the real idle time (five
// minutes), not after the session's hour. Slow by nature, so it runs under the longer time-out
// of the SlowServer suites.
class SlowServerSignIn : public SignInTest {
 protected:
  void SetUp() override { start(); }
};

// The raw server holds each connection for up to an hour without answering. The call must fail
// with a Timeout error no earlier than the idle time and within a minute after it.
TEST_F(SlowServerSignIn, AServerThatNeverAnswersFailsAfterTheIdleTime) {
  test::RawServer silent([](test::RawServer::Conn& c) { c.wait_stop(3'600'000); });
  const auto start = std::chrono::steady_clock::now();
  auto call = start_call("connect", {{"serverUrl", silent.url("")}, {"token", "t"}});
  // Allows 60 seconds beyond the client's idle time-out before the wait gives up.
  const auto limit = std::chrono::seconds(net::kIdleTimeoutSeconds + 60);
  ASSERT_EQ(call.wait_for(limit), std::future_status::ready) << "no answer after the idle time";
  const auto took = std::chrono::steady_clock::now() - start;
  auto answer = call.get();
  ASSERT_FALSE(answer.ok()) << answer->text;
  EXPECT_THAT(answer.error(), HasSubstr("Timeout"));
  EXPECT_GE(took, std::chrono::seconds(net::kIdleTimeoutSeconds));
  expect_untouched();
}

}  // namespace
}  // namespace cv
