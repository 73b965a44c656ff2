// The GTK shell's window and loop: events to the page, scripts before the page exists, the
// close request and the window listener, dragging, and how the loop ends.
#include <gtest/gtest.h>

#include <thread>

#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

class GtkShellWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()); }

  // The window's id on the X display.
  static std::string window_id() {
    auto r = run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^CINDERVALE$"});
    return r.output.substr(0, r.output.find('\n'));
  }

  // The window's position, "x,y".
  static std::string position(const std::string& id) {
    auto r = run_tool({"xdotool", "getwindowgeometry", id});
    // Output such as "Position: 60,40 (screen: 0)" gives "60,40": skip the 10 characters of the
    // label, then take everything up to the next space.
    auto at = r.output.find("Position: ");
    // An empty answer means the tool printed no position, for example for an unknown id.
    if (at == std::string::npos) return {};
    at += 10;
    return r.output.substr(at, r.output.find(' ', at) - at);
  }

  XvfbDisplay display_;
  TempHome home_;
  gtk::GtkShell shell_;
};

TEST_F(GtkShellWindow, EventsFromAnyThreadReachThePageListeners) {
  int code = run_shell(shell_, app::describe_application(), [](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    ASSERT_TRUE(page_eval(s, R"JS(
      window.__got = [];
      const off = window.__CINDERVALE__.listen('transfer', (p) => __got.push(p));
      window.__CINDERVALE__.listen('other', (p) => __got.push(['other', p]));
      window.__off = off;
      return 1;
    )JS"));
    // emit is called off the main thread. The worker is joined before spinning, because delivery
    // to the page only happens as the loop turns.
    std::thread worker([&s] {
      s.emit("transfer", shell::JsonText{R"({"id":"ul-a","done":1})"});
      // The payload has a non-ASCII escape, an escaped quote and a "</script>". All three must
      // arrive as plain string content.
      s.emit("transfer",
             shell::JsonText{R"({"id":"ul-a","done":2,"name":"\u65e5\u672c\"</script>"})"});
    });
    worker.join();
    ASSERT_TRUE(spin_until([&] {
      auto r = page_eval(s, "return __got.length;", 5);
      return r && *r == "2";
    }));
    auto r = page_eval(s, "return __got;");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        parse_json(*r),
        parse_json(R"([{"id":"ul-a","done":1},{"id":"ul-a","done":2,"name":"日本\"</script>"}])"));

    // An unlistened handler gets nothing more.
    ASSERT_TRUE(page_eval(s, "__off(); return 1;"));
    // With the transfer handler removed, only the "other" event adds an entry, so the count goes
    // from 2 to 3 and the third entry is ["other",4].
    s.emit("transfer", shell::JsonText{"3"});
    s.emit("other", shell::JsonText{"4"});
    ASSERT_TRUE(spin_until([&] {
      auto n = page_eval(s, "return __got.length;", 5);
      return n && *n == "3";
    }));
    auto last = page_eval(s, "return __got[2];");
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, "[\"other\",4]");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkShellWindow, ResizingIsReportedToThePage) {
  int code = run_shell(shell_, app::describe_application(), [](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    ASSERT_TRUE(page_eval(s,
                          "window.__sizes = []; window.__CINDERVALE__.listen('window-resized', (p) "
                          "=> __sizes.push(p)); return 1;"));
    const std::string id = window_id();
    // With no window manager running, the resize request takes effect directly.
    ASSERT_EQ(run_tool({"xdotool", "windowsize", id, "1000", "700"}).exit_code, 0);
    // Only the latest event is checked, since intermediate sizes may be reported on the way to
    // 1000x700.
    ASSERT_TRUE(spin_until([&] {
      auto r = page_eval(s, "return __sizes.length > 0 ? __sizes[__sizes.length - 1] : null;", 5);
      return r && parse_json(*r) == parse_json(R"({"maximized":false,"width":1000,"height":700})");
    })) << "no window-resized event for 1000x700: "
        << text_of(page_eval(s, "return __sizes;"));
    // The page's size query must agree with the reported event.
    auto size = page_invoke(s, "plugin:window|inner_size", json::object());
    EXPECT_EQ(size, parse_json(R"({"ok":{"width":1000,"height":700}})"));

    // Smaller than the minimum is not possible.
    ASSERT_EQ(run_tool({"xdotool", "windowsize", id, "300", "200"}).exit_code, 0);
    // A refused resize sends no event, so the test waits a fixed time and then reads the size.
    spin_for(500);
    auto small = page_invoke(s, "plugin:window|inner_size", json::object());
    ASSERT_TRUE(small.contains("ok")) << small;
    // 880x560 is the window's minimum size hint, so neither side may fall below it.
    EXPECT_GE(small["ok"]["width"].get<int>(), 880);
    EXPECT_GE(small["ok"]["height"].get<int>(), 560);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkShellWindow, ScriptsGivenBeforeThePageExistsRunInThePage) {
  shell::AppDescription d = app::describe_application();
  // The script is given through the shell during setup, before the page can run it.
  d.setup = [](AppHandle& app) -> Status {
    // The setup hook runs while the page is still loading.
    return app.shell().eval_script("main", "window.__early = (window.__early || 0) + 1;");
  };
  int code = run_shell(shell_, std::move(d), [](gtk::GtkShell& s, AppHandle& app) {
    ASSERT_TRUE(wait_for_page(s));
    auto r = page_eval(s, "return window.__early;");
    ASSERT_TRUE(r) << r.error();
    // The `|| 0` counter would show a script that ran more than once; "1" means it ran exactly
    // once.
    EXPECT_EQ(*r, "1");
    // A label with no window makes eval_script fail rather than queue the script.
    EXPECT_FALSE(app.shell().eval_script("other", "1").ok());
  });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkShellWindow, APreventedCloseKeepsTheWindowAndTheListenerSeesEveryClose) {
  shell::AppDescription d = app::describe_application();
  std::vector<std::string> seen;
  // Records the label of each close request, cancels the close and hides the window instead.
  d.on_window_event = [&seen](AppHandle& app, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    seen.push_back(event.label);
    event.prevent_close = true;
    (void)app.shell().hide_window(event.label);
  };
  int code = run_shell(shell_, std::move(d), [&](gtk::GtkShell& s, AppHandle& app) {
    ASSERT_TRUE(wait_for_page(s));
    // The page's close call answers ok even though the listener prevented the close.
    EXPECT_EQ(page_invoke(s, "plugin:window|close", json::object()), parse_json(R"({"ok":null})"));
    EXPECT_EQ(seen, std::vector<std::string>{"main"});
    EXPECT_TRUE(app.shell().has_window("main"));
    EXPECT_EQ(page_invoke(s, "plugin:window|is_visible", json::object()),
              parse_json(R"({"ok":false})"));

    // Back from hiding, then the system's close: the same listener, the same outcome.
    ASSERT_TRUE(app.shell().show_window("main"));
    ASSERT_TRUE(app.shell().unminimize_window("main"));
    ASSERT_TRUE(app.shell().focus_window("main"));
    EXPECT_EQ(page_invoke(s, "plugin:window|is_visible", json::object()),
              parse_json(R"({"ok":true})"));
    // The system's close: gtk_window_close on each visible toplevel, as a window manager would do.
    // g_list_delete_link frees the list that gtk_window_list_toplevels returned, link by link,
    // during the walk.
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
    // The close request is handled on the loop, so the test spins until the listener has seen it.
    ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "main"}));
    EXPECT_TRUE(app.shell().has_window("main"));

    // Hide and show from the page.
    EXPECT_EQ(page_invoke(s, "plugin:window|show", json::object()), parse_json(R"({"ok":null})"));
    EXPECT_EQ(page_invoke(s, "plugin:window|hide", json::object()), parse_json(R"({"ok":null})"));
    EXPECT_EQ(page_invoke(s, "plugin:window|is_visible", json::object()),
              parse_json(R"({"ok":false})"));
    EXPECT_EQ(page_invoke(s, "plugin:window|show", json::object()), parse_json(R"({"ok":null})"));
    EXPECT_EQ(page_invoke(s, "plugin:window|is_visible", json::object()),
              parse_json(R"({"ok":true})"));
  });
  EXPECT_EQ(code, 0);
}

enum class CloseBy { PageCommand, System };
void PrintTo(CloseBy by, std::ostream* os) {
  *os << (by == CloseBy::PageCommand ? "page command" : "system close");
}

// Reuses the window fixture's display, home, shell and helpers, with the closing route as the
// parameter.
class GtkShellClose : public GtkShellWindow, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(GtkShellClose, AnAllowedCloseOfTheLastWindowEndsTheLoopWithZero) {
  shell::AppDescription d = app::describe_application();
  int closes = 0;
  // Counts close requests only; nothing prevents them, so the first request closes the window.
  d.on_window_event = [&closes](AppHandle&, shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::CloseRequested) ++closes;
  };
  bool closed_in_time = false;
  // end_after is false: the close must end the loop by itself. The driver only calls
  // request_exit(5) when it times out.
  int code = run_shell(
      shell_, std::move(d),
      [&](gtk::GtkShell& s, AppHandle& app) {
        ASSERT_TRUE(wait_for_page(s));
        // The page command is fired without waiting on its promise, because the window can be
        // destroyed before the call answers.
        if (GetParam() == CloseBy::PageCommand) {
          // The window may be gone before this script's result is back.
          (void)page_eval(s, "window.__CINDERVALE__.invoke('plugin:window|close', {}); return 1;");
        } else {
          for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
            if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
        }
        closed_in_time = spin_until([&] { return !app.shell().has_window("main"); }, 20);
        // Should the close not end the loop by itself, end it with another code.
        if (!closed_in_time) s.request_exit(5);
      },
      false);
  // A code of 0 means the close ended the loop, not the fallback exit (5) or the guard (99). A
  // count of 1 shows there was a single close request.
  EXPECT_TRUE(closed_in_time);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Both, GtkShellClose,
                         ::testing::Values(CloseBy::PageCommand, CloseBy::System),
                         [](const auto& info) {
                           return info.param == CloseBy::PageCommand ? "PageCommand" : "System";
                         });

TEST_F(GtkShellWindow, StartDraggingMovesTheWindowWithTheHeldButton) {
  int code = run_shell(shell_, app::describe_application(), [](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    // The page's title bar: a press starts the shell's move.
    ASSERT_TRUE(page_eval(s, R"JS(
      window.__drags = [];
      document.addEventListener('mousedown', (e) => {
        if (e.button !== 0) return;
        window.__CINDERVALE__.invoke('plugin:window|start_dragging', {}).then((v) => __drags.push(v), (e) => __drags.push(String(e)));
      });
      return 1;
    )JS"));
    const std::string id = window_id();
    const std::string before = position(id);
    ASSERT_FALSE(before.empty());
    // A press near the window's top reaches the page's mousedown listener, which asks the shell to
    // start a move while button 1 is still held.
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "200", "20", "mousedown", "1"}).exit_code, 0);
    // Waits for start_dragging to settle before moving the pointer, so the move is already under
    // way.
    ASSERT_TRUE(spin_until([&] {
      auto r = page_eval(s, "return __drags.length;", 5);
      return r && *r == "1";
    }));
    // The pointer travels from (200,20) to (260,60) in steps with pauses, then the button is
    // released.
    ASSERT_EQ(run_tool({"xdotool", "mousemove", "230", "40", "sleep", "0.2", "mousemove", "260",
                        "60", "sleep", "0.2", "mouseup", "1"})
                  .exit_code,
              0);
    ASSERT_TRUE(spin_until([&] { return position(id) != before; }, 10))
        << "the window did not move";
    // The first change of position may be an intermediate one; the test waits a little for the
    // move to settle.
    spin_for(300);
    // Expects the window at "60,40", which equals the pointer's travel: 260−200 across and 60−20
    // down.
    EXPECT_EQ(position(id), "60,40");
    auto drags = page_eval(s, "return __drags;");
    ASSERT_TRUE(drags);
    // One mousedown made one call, and that call resolved with null.
    EXPECT_EQ(*drags, "[null]");
  });
  EXPECT_EQ(code, 0);
}

// The shell is built and run directly, with no driver or guard, because setup fails before any
// page would load.
TEST_F(GtkShellWindow, ASetupErrorEndsRunWithANonZeroCode) {
  shell::AppDescription d = app::describe_application();
  d.setup = [](AppHandle&) -> Status { return fail("the tray could not be made"); };
  auto context = std::make_shared<const AppContext>(build_context());
  app::bind_application(d, shell_, context);
  ASSERT_TRUE(shell_.build(std::move(d), std::move(context)));
  EXPECT_NE(shell_.run(), 0);
  // After a failed setup, no main window is left.
  EXPECT_FALSE(shell_.has_window("main"));
}

TEST_F(GtkShellWindow, AnExitAskedForDuringSetupEndsRunWithItsCode) {
  shell::AppDescription d = app::describe_application();
  d.setup = [](AppHandle& app) -> Status {
    app.shell().request_exit(7);
    return ok_status();
  };
  auto context = std::make_shared<const AppContext>(build_context());
  app::bind_application(d, shell_, context);
  ASSERT_TRUE(shell_.build(std::move(d), std::move(context)));
  // An exit asked for inside setup is kept, and run returns that code instead of starting the
  // normal loop.
  EXPECT_EQ(shell_.run(), 7);
}

}  // namespace
}  // namespace cv::test
