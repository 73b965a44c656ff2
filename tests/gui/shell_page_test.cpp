// The GTK shell in this process under a private X display, with the real description and
// the compiled context: the embedded page, its calls through the bridge, the frames that may
// not call, storage, zoom keys and navigation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.hpp"
#include "config/context.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "shell/page_policy.hpp"
#include "shells/gtk/page_scheme.hpp"
#include "support/child_process.hpp"
#include "support/page_call_cases.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

// Each test gets its own display, temporary home and shell; members are built in the order
// declared, so the display and the home exist before the shell is made.
class GtkShellPage : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no shell is run without a working display.
  void SetUp() override { ASSERT_TRUE(display_.ok()); }

  // Runs the program's own description with `driver` once the page has loaded.
  void with_page(const std::function<void(gtk::GtkShell&)>& driver) {
    // run_shell asks for exit 0 once the driver returns, so any other code means the build failed
    // (-1) or the two-minute guard ended the loop (99).
    int code = run_shell(shell_, app::describe_application(), [&](gtk::GtkShell& s, AppHandle&) {
      // The ASSERT returns only from this lambda; run_shell still asks for exit 0 afterwards, so a
      // page that never loads ends the loop promptly instead of waiting for the guard.
      ASSERT_TRUE(wait_for_page(s)) << "the embedded page did not load";
      driver(s);
    });
    EXPECT_EQ(code, 0);
  }

  XvfbDisplay display_;
  // The storage test checks this home's data folder after the loop has ended.
  TempHome home_;
  gtk::GtkShell shell_;
};

TEST_F(GtkShellPage, CallsReachTheCoreOrTheShellAndAnswerOnce) {
  const std::vector<PageCallCase> cases = page_call_cases();
  with_page([&](gtk::GtkShell& s) {
    for (const auto& c : cases) {
      // Adds the command and its compact arguments to any failure raised in this iteration.
      SCOPED_TRACE(std::string(c.cmd) + " " + compact(c.args));
      EXPECT_EQ(page_invoke(s, c.cmd, c.args), c.expected);
    }
    // Many calls at once each get their own answer.
    auto r = page_eval(s, R"JS(
      const calls = [];
      for (let i = 0; i < 40; i++) calls.push(window.__CINDERVALE__.invoke(i % 2 ? 'plugin:app|name' : 'nope' + i, {})
          .then((v) => v, (e) => e));
      return await Promise.all(calls);
    )JS");
    // page_eval fails when the page does not answer in time; the error text says so.
    ASSERT_TRUE(r) << r.error();
    json answers = parse_json(*r);
    // Guards the indexing below against a short or non-array answer.
    ASSERT_EQ(answers.size(), 40u);
    // Odd indices call plugin:app|name and even ones an unknown command whose rejection the script
    // turns into a value: i=3 expects "CINDERVALE", and i=4 expects "Command nope4 not found", so
    // each answer must land on its own call.
    for (int i = 0; i < 40; ++i)
      EXPECT_EQ(answers[i], i % 2 ? json("CINDERVALE")
                                  : json("Command nope" + std::to_string(i) + " not found"));
  });
}

TEST_F(GtkShellPage, FramesOfOtherOriginsCannotRunOrCall) {
  with_page([](gtk::GtkShell& s) {
    // The page's policy keeps frames of another origin from running any script at all: each
    // frame's script is refused, and none reports back.
    auto r = page_eval(s, R"JS(
      const reports = [];
      const refused = [];
      window.addEventListener('message', (e) => reports.push(e.data));
      document.addEventListener('securitypolicyviolation', (e) => refused.push(e.violatedDirective));
      const probe = `<script>parent.postMessage(typeof window.__CINDERVALE__, '*');<\/script>`;
      const sandboxed = document.createElement('iframe');
      sandboxed.sandbox = 'allow-scripts';
      sandboxed.srcdoc = probe;
      const data = document.createElement('iframe');
      data.src = 'data:text/html,' + encodeURIComponent(probe);
      document.body.append(sandboxed, data);
      await new Promise((resolve) => setTimeout(resolve, 1500));
      return { reports, refused: refused.length > 0 };
    )JS");
    ASSERT_TRUE(r) << r.error();
    // The probe would post back typeof __CINDERVALE__. An empty reports list means neither frame
    // ran it, and refused means at least one securitypolicyviolation event fired during the 1.5 s
    // wait.
    EXPECT_EQ(parse_json(*r), (json{{"reports", json::array()}, {"refused", true}}));

    // The handler itself, used without the bridge's key from the page, refuses as well.
    auto direct = page_eval(s, R"JS(
      try {
        await window.webkit.messageHandlers.cindervale.postMessage({ cmd: 'plugin:app|name', args: '{}', key: 'guess' });
        return 'answered';
      } catch (e) { return e.message; }
    )JS");
    ASSERT_TRUE(direct) << direct.error();
    // The rejection's message comes back as JSON text, hence the quotes around it.
    EXPECT_EQ(*direct, "\"call refused: it does not come from the page\"");
  });
}

// Calls the scheme handler directly, so this test needs no display or shell.
TEST(GtkPageScheme, ServesTheEmbeddedFilesWithTheirTypesAndNothingElse) {
  AppContext context = build_context();
  struct Case {
    std::string uri;
    int status;
    std::string mime;
  };
  // The root answers with the document. A bare folder, an escaped "..", and another host all get
  // 404 as text/plain.
  std::vector<Case> cases = {
      {"cindervale://localhost/index.html", 200, "text/html"},
      {"cindervale://localhost/", 200, "text/html"},
      {"cindervale://localhost/assets/index-E62E9TBz.js", 200, "text/javascript"},
      {"cindervale://localhost/assets/index-C-E8-Mnr.css", 200, "text/css"},
      {"cindervale://localhost/missing.js", 404, "text/plain"},
      {"cindervale://localhost/assets/", 404, "text/plain"},
      {"cindervale://localhost/index.html/..%2findex.html", 404, "text/plain"},
      {"cindervale://elsewhere/index.html", 404, "text/plain"},
  };
  for (const auto& c : cases) {
    gtk::AssetReply reply = gtk::answer_page_request(context, c.uri.c_str());
    EXPECT_EQ(reply.status, c.status) << c.uri;
    // Only the part before ';' is compared, so "text/html; charset=utf-8" counts as "text/html".
    EXPECT_EQ(reply.mime.substr(0, reply.mime.find(';')), c.mime) << c.uri;
  }
}

TEST(GtkPageScheme, TheDocumentCarriesThePagePolicy) {
  AppContext context = build_context();
  gtk::AssetReply doc = gtk::answer_page_request(context, "cindervale://localhost/index.html");
  // The document carries exactly one header.
  ASSERT_EQ(doc.headers.size(), 1u);
  EXPECT_EQ(doc.headers[0].first, "Content-Security-Policy");
  // The expected policy is the page policy for this context, with connect-src widened to the
  // answers path.
  EXPECT_EQ(doc.headers[0].second,
            shell::page_content_security_policy(
                context, {{"connect-src", "cindervale://localhost/__answers/"}}));
  // The policy includes the compiled assets' script hash.
  EXPECT_NE(doc.headers[0].second.find(context.assets.script_hash), std::string::npos);
  // Assets other than the document carry no headers at all.
  EXPECT_TRUE(gtk::answer_page_request(context, "cindervale://localhost/assets/index-E62E9TBz.js")
                  .headers.empty());
}

TEST_F(GtkShellPage, LocalStorageWorksAndOutlivesAReload) {
  with_page([&](gtk::GtkShell& s) {
    auto set = page_eval(
        s, "localStorage.setItem('cindervale_theme', 'dark'); window.__marker = 1; return 1;");
    ASSERT_TRUE(set) << set.error();
    // The reload is scheduled with setTimeout so this script can return its result before the page
    // goes away.
    ASSERT_TRUE(page_eval(s, "setTimeout(() => location.reload(), 0); return 1;"));
    // The reload is done once a complete document no longer has the marker. The 5 s limit per
    // evaluation keeps one unanswered call from using up the whole wait.
    ASSERT_TRUE(spin_until([&] {
      auto r = page_eval(
          s, "return document.readyState === 'complete' && window.__marker === undefined;", 5);
      return r && *r == "true";
    }));
    // The reloaded page needs its bridge again before the next evaluation.
    ASSERT_TRUE(wait_for_page(s));
    auto get = page_eval(s, "return localStorage.getItem('cindervale_theme');");
    ASSERT_TRUE(get) << get.error();
    EXPECT_EQ(*get, "\"dark\"");
  });
  // This runs after the loop has ended: the web view kept its data under the home's data folder,
  // in a folder named by the identifier.
  EXPECT_TRUE(std::filesystem::is_directory(home_.data() / "jp.qelt.tolvane.desktop" / "webview"));
}

TEST_F(GtkShellPage, ZoomKeysAndControlWheelChangeNothing) {
  with_page([](gtk::GtkShell& s) {
    ASSERT_TRUE(page_eval(s, R"JS(
      window.__seen = [];
      window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control') __seen.push(e.key); });
      window.addEventListener('wheel', (e) => { if (e.ctrlKey) __seen.push('wheel'); }, { passive: true });
      return 1;
    )JS"));
    // Real input through the X server; without a window manager the pointer's window has the focus.
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "400", "300"}).exit_code, 0);
    // Six control-key zoom chords, from both the main keys and the keypad.
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0",
                        "ctrl+KP_Add", "ctrl+KP_Subtract"})
                  .exit_code,
              0);
    // Buttons 4 and 5 are the X wheel's up and down, so this sends three wheel steps with control
    // held.
    ASSERT_EQ(run_tool({"xdotool", "keydown", "ctrl", "click", "4", "click", "4", "click", "5",
                        "keyup", "ctrl"})
                  .exit_code,
              0);
    // Six keys plus three wheel steps make 9. Reaching that count shows the input arrived, so an
    // unchanged size below cannot come from input that was lost.
    ASSERT_TRUE(spin_until([&] {
      auto r = page_eval(s, "return __seen.length;", 5);
      return r && *r == "9";
    })) << "the keys did not reach the page";
    auto r = page_eval(s,
                       "return [window.innerWidth, window.innerHeight, window.devicePixelRatio, "
                       "visualViewport.scale];");
    ASSERT_TRUE(r) << r.error();
    // An inner size of 1180x760 with ratio 1 and scale 1 means neither the page nor the view was
    // zoomed.
    EXPECT_EQ(*r, "[1180,760,1,1]");
  });
}

TEST_F(GtkShellPage, NavigationAwayFromThePageIsNotFollowed) {
  const std::string file = home_.write("dropped.txt", "a dropped file").string();
  const std::vector<std::string> attempts = {
      "location.href = " + compact(json("file://" + file)) + ";",
      "location.href = 'https://example.invalid/';",
      "window.open('https://example.invalid/', '_blank');",
      "const a = document.createElement('a'); a.href = 'https://example.invalid/'; a.target = "
      "'_blank';"
      " document.body.append(a); a.click();",
  };
  with_page([&](gtk::GtkShell& s) {
    for (const auto& attempt : attempts) {
      SCOPED_TRACE(attempt);
      // A followed navigation would load a fresh document without this marker.
      ASSERT_TRUE(page_eval(s, "window.__still_here = true; " + attempt + " return 1;"));
      // Nothing signals a refused navigation, so the test waits a fixed 700 ms for one that must
      // not happen.
      spin_for(700);
      auto r = page_eval(s, "return [location.href, window.__still_here === true];");
      ASSERT_TRUE(r) << r.error();
      // The page is still the embedded document, and the marker survives.
      EXPECT_EQ(*r, "[\"cindervale://localhost/index.html\",true]");
    }
  });
}

}  // namespace
}  // namespace cv::test
