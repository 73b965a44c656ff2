// Large answers of the page's calls handed over as bytes: the store of one-time addresses (once,
// bounded, expiring), what the page scheme answers for them by method, origin and view, and in
// the real window a large listing that arrives whole as bytes, and an address that a view of
// another origin cannot fetch nor use up, and the page fetches once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "config/context.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "shells/gtk/page_answers.hpp"
#include "shells/gtk/web_context.hpp"
#include "support/service_rig.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

using gtk::PageAnswers;

std::string path_of(const std::string& address) {
  return address.substr(std::string("cindervale://localhost").size());
}

// Works on the store alone, without a window: the size threshold in takes, one fetch per address,
// expiry driven by an explicit time, and the cap on how many addresses may wait at once.
TEST(GtkPageAnswers, AnAddressAnswersOnceUntilItExpiresAndFewWaitAtOnce) {
  PageAnswers answers;
  // kMinBytes is the boundary itself: one byte below it is refused, and exactly kMinBytes is
  // accepted.
  EXPECT_FALSE(answers.takes(PageAnswers::kMinBytes - 1)) << "a small answer goes as a string";
  ASSERT_TRUE(answers.takes(PageAnswers::kMinBytes));

  std::string text = "{\"files\":[]}";
  const std::string address = answers.keep(text);
  // A kept answer's address is the fixed prefix followed by exactly 48 more characters, and two
  // addresses never compare equal (checked below).
  ASSERT_TRUE(address.starts_with("cindervale://localhost/__answers/")) << address;
  EXPECT_EQ(address.size(), std::string("cindervale://localhost/__answers/").size() + 48);
  // Compared against a literal rather than against text, so the check does not rest on what keep
  // leaves in its argument.
  EXPECT_EQ(answers.take(path_of(address)), "{\"files\":[]}");
  EXPECT_EQ(answers.take(path_of(address)), std::nullopt) << "an address answers once";
  // Neither the bare prefix nor an ordinary page path finds anything in the store.
  EXPECT_EQ(answers.take("/__answers/"), std::nullopt);
  EXPECT_EQ(answers.take("/index.html"), std::nullopt);

  // Each address is its own; one left unfetched expires.
  std::string a = "1", b = "2";
  const std::string first = answers.keep(a), second = answers.keep(b);
  EXPECT_NE(first, second);
  // A time one second past kLifetime drops every waiting entry, so both addresses stop answering
  // and waiting() falls to zero.
  answers.expire(PageAnswers::Clock::now() + PageAnswers::kLifetime + std::chrono::seconds(1));
  EXPECT_EQ(answers.waiting(), 0u);
  EXPECT_EQ(answers.take(path_of(first)), std::nullopt);

  // At most so many wait at once; the next goes as a string until one is fetched.
  std::vector<std::string> addresses;
  // keep accepts these one-character answers, far below kMinBytes, so the size rule lives only in
  // takes. This fills the store to kMaxWaiting.
  for (size_t i = 0; i < PageAnswers::kMaxWaiting; ++i) {
    std::string t = std::to_string(i);
    addresses.push_back(answers.keep(t));
  }
  // With kMaxWaiting entries waiting, even an answer of exactly kMinBytes is turned away.
  EXPECT_FALSE(answers.takes(PageAnswers::kMinBytes));
  // Fetching any one entry frees a slot; index 7 needs kMaxWaiting to be above 7.
  EXPECT_EQ(answers.take(path_of(addresses[7])), "7");
  EXPECT_TRUE(answers.takes(PageAnswers::kMinBytes));
}

// answer_fetch is given the request URI, the method, the Origin header (nullptr when there is
// none) and the address the view is showing.
TEST(GtkPageAnswers, OnlyTheViewOfThePageFetchesAnAnswerAndARefusalTakesNothing) {
  PageAnswers answers;
  std::string text = "[1,2,3]";
  const std::string address = answers.keep(text);
  const std::string other_host = "cindervale://elsewhere" + path_of(address);
  const std::string with_port = "cindervale://localhost:8080" + path_of(address);
  const char* page = "cindervale://localhost/index.html";
  struct Case {
    const char* what;
    std::string uri;
    const char* method;
    const char* origin;
    const char* view;
  };
  // Each refused case differs from the accepted request in a single respect: the origin, the
  // view's address, the method, the host or a port.
  const std::vector<Case> refused = {
      {"another origin's fetch", address, "GET", "http://127.0.0.1:9", page},
      {"an opaque origin's fetch", address, "GET", "null", page},
      {"a view that left the page", address, "GET", nullptr, "https://example.invalid/"},
      {"a view with no address", address, "GET", nullptr, nullptr},
      {"another method", address, "POST", nullptr, page},
      {"another host", other_host, "GET", nullptr, page},
      {"a port", with_port, "GET", nullptr, page},
  };
  // Every refusal looks exactly like an unknown address, 404 with "Not Found", and must not use
  // the address up; the successful fetch after the loop proves that.
  for (const Case& c : refused) {
    gtk::AssetReply reply = gtk::answer_fetch(answers, c.uri.c_str(), c.method, c.origin, c.view);
    EXPECT_EQ(reply.status, 404) << c.what;
    EXPECT_EQ(reply.body, "Not Found") << c.what;
  }
  // The page's own origin and view get the body as JSON with Cache-Control no-store, so an HTTP
  // cache must not keep a copy.
  gtk::AssetReply ok =
      gtk::answer_fetch(answers, address.c_str(), "GET", "cindervale://localhost", page);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.mime, "application/json");
  EXPECT_EQ(ok.body, "[1,2,3]");
  EXPECT_EQ(ok.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
  EXPECT_EQ(gtk::answer_fetch(answers, address.c_str(), "GET", nullptr, page).status, 404)
      << "an address answers once";
}

// Members are built in declaration order, so the Xvfb display and its environment are in place
// before the home, the service rooted at /home/u1 and the shell are built.
class GtkPageAnswersWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(rig_.start({.root = "/home/u1"}).ok());
  }

  // Runs the real application in shell_, signs in through the page's connect command with the
  // rig's address and token, then hands the shell to driver. The program's exit code must be 0.
  void with_signed_in_page(const std::function<void(gtk::GtkShell&)>& driver) {
    int code = run_shell(shell_, app::describe_application(), [&](gtk::GtkShell& s, AppHandle&) {
      ASSERT_TRUE(wait_for_page(s)) << "the embedded page did not load";
      json connected =
          page_invoke(s, "connect", {{"serverUrl", rig_.svc.base_url()}, {"token", rig_.token}});
      ASSERT_TRUE(connected.contains("ok")) << connected.dump();
      driver(s);
    });
    EXPECT_EQ(code, 0);
  }

  XvfbDisplay display_;
  TempHome home_;
  ServiceRig rig_;
  gtk::GtkShell shell_;
};

// What the page reads from an address: {status, text}, or {error}.
std::string fetch_script(const std::string& address) {
  // compact(json(address)) turns the address into a quoted, escaped JavaScript string literal. The
  // script returns the status and body text, or the text of whatever fetch threw.
  return "try { const r = await fetch(" + compact(json(address)) +
         "); return { status: r.status, text: await r.text() }; }"
         " catch (e) { return { error: String(e) }; }";
}

// Builds a folder of 3000 files plus one subfolder, derives the expected listing from the store's
// own children and entry, then checks that the page's list call returns exactly that.
TEST_F(GtkPageAnswersWindow, ALargeListingArrivesWholeAsBytesAndASmallOneAsAString) {
  // Names that a text conversion could spoil: beyond the BMP, escapes, line separators.
  const std::vector<std::pair<std::string, std::string>> names = {{"写真 😀 ", ".jpg"},
                                                                  {"quote \" and \\ ", ".txt"},
                                                                  {"line\u2028sep ", ".md"},
                                                                  {"plain-", ".csv"}};
  json expected;
  rig_.svc.store().with_account(rig_.account, [&](testsvc::Account& a) {
    const std::string folder = a.root + "/big";
    a.make_folders(folder + "/sub", "2024-05-01T10:00:00Z");
    for (int i = 0; i < 3000; ++i) {
      const auto& [prefix, suffix] = names[i % names.size()];
      a.nodes[folder + "/" + prefix + std::to_string(i) + suffix] =
          testsvc::Node{false, std::string(i % 97, 'x'), "2024-05-02T11:00:00Z"};
    }
    // rel is the path below the account root: "/home/u1/big" minus "/home/u1" gives "/big".
    expected = {
        {"files", json::array()}, {"folders", json::array()}, {"path", folder}, {"rel", "/big"}};
    // Entries are appended in the order children yields them, so the equality check also requires
    // list to return them in that order.
    for (const auto& [p, n] : a.children(folder)) {
      json e = a.entry(*p, *n);
      e["rel"] = p->substr(a.root.size());
      expected[n->folder ? "folders" : "files"].push_back(std::move(e));
    }
  });
  // Confirms that all 3000 generated names were distinct keys.
  ASSERT_EQ(expected["files"].size(), 3000u);

  with_signed_in_page([&](gtk::GtkShell& s) {
    // The counter is read before the call, so an increase of exactly one means that this single
    // listing went through the byte store.
    const size_t before = gtk::page_answers().handed_over();
    auto listed = page_eval(
        s, "return await window.__CINDERVALE__.invoke('list', { path: '/home/u1/big' });");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(parse_json(*listed), expected);
    EXPECT_EQ(gtk::page_answers().handed_over(), before + 1) << "the listing came as bytes";

    // A small answer still comes as a string, and the store holds nothing afterwards.
    auto small = page_invoke(s, "list", {{"path", "/home/u1/big/sub"}});
    EXPECT_EQ(small["ok"]["rel"], "/big/sub");
    EXPECT_EQ(gtk::page_answers().handed_over(), before + 1);
    EXPECT_EQ(gtk::page_answers().waiting(), 0u);
  });
}

// Runs an async function body in a view; its result as JSON text.
Result<std::string> view_eval(WebKitWebView* view, const std::string& body) {
  struct Out {
    std::optional<Result<std::string>> result;
  };
  // The callback receives its own heap copy of the shared pointer and deletes it. Out therefore
  // stays alive even if spin_until gives up and this function returns before the callback runs.
  auto out = std::make_shared<Out>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<std::shared_ptr<Out>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          // The value becomes compact JSON text; a null conversion is written as "null".
          gtk::GCharPtr text(jsc_value_to_json(value, 0));
          (*o)->result.emplace(std::string(text ? text.get() : "null"));
          g_object_unref(value);
        } else {
          (*o)->result.emplace(fail(error ? error->message : "script failed"));
        }
        if (error) g_error_free(error);
        delete o;
      },
      new std::shared_ptr<Out>(out));
  // Turns the main loop until the callback has filled in a result, or spin_until gives up.
  if (!spin_until([&] { return out->result.has_value(); })) return fail("no answer in time");
  return std::move(*out->result);
}

TEST_F(GtkPageAnswersWindow, AViewOfAnotherOriginCannotFetchAnAddressNorUseItUp) {
  with_signed_in_page([&](gtk::GtkShell& s) {
    const std::string secret = "{\"secret\":\"鍵\"}";
    std::string text = secret;
    // The answer is kept directly in the store returned by page_answers, the same store whose
    // counters the listing test reads. An empty address would mean the store refused it.
    const std::string address = gtk::page_answers().keep(text);
    ASSERT_FALSE(address.empty());

    // Another view of the same schemes, showing a document of another origin.
    auto web = gtk::make_web_context(std::make_shared<const AppContext>(build_context()));
    GtkWidget* window = gtk_offscreen_window_new();
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, "<p>elsewhere</p>", "http://127.0.0.1:9/");
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view); }));
    auto foreign = view_eval(view, fetch_script(address));
    ASSERT_TRUE(foreign) << foreign.error();
    const json refused = parse_json(*foreign);
    // Either fetch throws or it gets a 404; both count as a refusal.
    EXPECT_TRUE(refused.contains("error") || refused.value("status", 0) == 404) << *foreign;
    gtk_widget_destroy(window);

    // The page still gets it, once.
    auto own = page_eval(s, fetch_script(address));
    ASSERT_TRUE(own) << own.error();
    // The page still reads the full secret, which shows the foreign attempt did not use the
    // address up.
    EXPECT_EQ(parse_json(*own), (json{{"status", 200}, {"text", secret}}));
    auto twice = page_eval(s, fetch_script(address));
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(parse_json(*twice), (json{{"status", 404}, {"text", "Not Found"}}));
  });
}

}  // namespace
}  // namespace cv::test
