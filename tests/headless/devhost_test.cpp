/*
 * Drives a development host started against a fresh temporary home and checks its behaviour
 * through invoke, invoke_raw or a plain HTTP client on its origin. Calls and query-token routes
 * are refused with 403 unless they carry the exact token. Argument and name errors come back as
 * JSON error answers, and the shared page-call table must match what the desktop window answers.
 * The served page carries its inline bridge under a hashed script policy, and only a request made
 * with the token gets the asset token. Closing the window ends the process only when tray
 * minimising is off.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/devhost.hpp"
#include "support/page_call_cases.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

TEST(DevHost, PrintsTheLoopbackAddressWithItsToken) {
  TempHome home;
  DevHost host(home.environment());
  EXPECT_EQ(host.url().rfind("http://127.0.0.1:", 0), 0u) << host.url();
  EXPECT_NE(host.url().find("/?token=" + host.token()), std::string::npos);
}

TEST(DevHost, RefusesCallsWithoutTheToken) {
  TempHome home;
  DevHost host(home.environment());
  auto [status, body] = host.invoke_raw(R"({"cmd":"settings_get","args":{}})", false);
  EXPECT_EQ(status, 403);
  httplib::Client client(host.origin());
  auto wrong = client.Post("/invoke", {{"Authorization", "Bearer nope"}},
                           R"({"cmd":"list","args":{}})", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  auto events = client.Get("/events?token=nope");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
}

// The routes a browser opens without a header (the event stream, the replayed scripts) carry
// the token in their query: a wrong or missing one is refused alike, the right one passes.
TEST(DevHost, QueryTokenRoutesRefuseAWrongToken) {
  TempHome home;
  DevHost host(home.environment());
  httplib::Client client(host.origin());
  // No query, a wrong token, and the right token with an extra digit, so a token that merely
  // starts with the right one must not pass.
  const std::vector<std::string> wrong = {"", "?token=nope", "?token=" + host.token() + "0"};
  for (std::string path : {"/events", "/__eval/0.js", "/__eval/999999.js"}) {
    for (const std::string& query : wrong) {
      auto res = client.Get(path + query);
      ASSERT_TRUE(res) << path << query;
      EXPECT_EQ(res->status, 403) << path << query;
      EXPECT_EQ(res->body, "forbidden") << path << query;
    }
  }
  // With the right token, an unknown script id gives 404 instead of 403, so the token is checked
  // before the lookup.
  auto unknown = client.Get("/__eval/999999.js?token=" + host.token());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST(DevHost, AnswersArgumentErrorsAndUnknownNames) {
  TempHome home;
  DevHost host(home.environment());
  EXPECT_EQ(
      host.invoke("list", json::object()),
      (json{{"error",
             "invalid args `path` for command `list`: command list missing required key path"}}));
  EXPECT_EQ(host.invoke("list", json{{"path", 5}}),
            (json{{"error",
                   "invalid args `path` for command `list`: invalid type: integer `5`, expected a "
                   "string"}}));
  // Command names are matched exactly: a different case or a trailing space is an unknown command.
  EXPECT_EQ(host.invoke("List"), (json{{"error", "Command List not found"}}));
  EXPECT_EQ(host.invoke("list "), (json{{"error", "Command list  not found"}}));
  // A negative size is refused because the size field must be an unsigned 64-bit integer.
  EXPECT_EQ(host.invoke("delete", json{{"path", "a"}, {"kind", "file"}, {"size", -1}}),
            (json{{"error",
                   "invalid args `size` for command `delete`: invalid value: integer `-1`, "
                   "expected u64"}}));
}

TEST(DevHost, AnswersPageCallsAsTheDesktopWindowDoes) {
  TempHome home;
  DevHost host(home.environment());
  for (const auto& c : page_call_cases()) {
    SCOPED_TRACE(std::string(c.cmd) + " " + compact(c.args));
    json answer = host.invoke(c.cmd, c.args);
    // The expected table uses "err", so the host's "error" key is renamed before comparing.
    if (answer.contains("error")) answer = json{{"err", answer["error"]}};
    EXPECT_EQ(answer, c.expected);
  }
}

TEST(DevHost, ServesTheEmbeddedPageWithTheBridge) {
  TempHome home;
  DevHost host(home.environment());
  httplib::Client client(host.origin());
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>CINDERVALE</title>"), std::string::npos);
  // The bridge is inline, allowed by its digest beside the page's own script.
  EXPECT_NE(page->body.find("<script>(() => {\n  if (window.__CINDERVALE__) return;"),
            std::string::npos);
  std::string policy = page->get_header_value("Content-Security-Policy");
  // A sha256 source in script-src is what allows the inline bridge to run beside the page's own
  // script.
  EXPECT_NE(policy.find("script-src 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos) << policy;
  auto missing = client.Get("/assets/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

// The page's images and frames of local files come from the asset origin alone, and only a
// document asked for with the page's token carries the asset token.
TEST(DevHost, GivesTheAssetAddressesToADocumentOfItsToken) {
  TempHome home;
  DevHost host(home.environment());
  httplib::Client client(host.origin());
  auto with = client.Get("/?token=" + host.token());
  auto without = client.Get("/");
  ASSERT_TRUE(with && without);
  // Serialising through json gives the token as a quoted JSON string, which is the form it takes
  // inside the page.
  const std::string asset_token = compact(json(host.asset_token()));
  EXPECT_NE(with->body.find(asset_token), std::string::npos);
  EXPECT_EQ(without->body.find(asset_token), std::string::npos);
  for (const auto* page : {&with, &without}) {
    EXPECT_NE((*page)->body.find(compact(json(host.asset_origin() + "/asset"))), std::string::npos);
    const std::string policy = (*page)->get_header_value("Content-Security-Policy");
    for (const char* directive : {"img-src ", "frame-src "}) {
      const size_t at = policy.find(directive);
      ASSERT_NE(at, std::string::npos) << policy;
      // Takes the directive up to the next ';'. If none follows, find gives npos and substr takes
      // the rest of the policy.
      const std::string sources = policy.substr(at, policy.find(';', at) - at);
      EXPECT_NE(sources.find(host.asset_origin() + "/asset/"), std::string::npos) << sources;
      // The page's own origin must not appear, so images and frames can come only from the asset
      // origin.
      EXPECT_EQ(sources.find(host.origin()), std::string::npos) << sources;
    }
  }
}

TEST(DevHost, ClosingTheWindowWithoutTrayEndsTheProcessWithZero) {
  TempHome home;
  auto env = home.environment();
  // The settings file is written before the host starts, so the host reads minimizeToTray as false
  // at start.
  auto dir = std::filesystem::path(env["XDG_CONFIG_HOME"]) / "jp.qelt.tolvane.desktop";
  std::filesystem::create_directories(dir);
  FILE* f = fopen((dir / "settings.json").c_str(), "w");
  fputs(R"({"minimizeToTray": false})", f);
  fclose(f);
  DevHost host(env);
  host.invoke("plugin:window|close");
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(DevHost, ClosingTheWindowWithTrayKeepsTheProcess) {
  TempHome home;
  DevHost host(home.environment());
  // With the tray setting on by default, close only hides the window. The host keeps answering
  // calls, including the error for an unknown name.
  EXPECT_EQ(host.invoke("plugin:window|close"), (json{{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("plugin:window|is_visible"), (json{{"ok", false}}));
  EXPECT_EQ(host.invoke("List"), (json{{"error", "Command List not found"}}));
}

}  // namespace
}  // namespace cv::test
