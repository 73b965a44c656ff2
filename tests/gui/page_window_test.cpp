// The page in the real window under a private X display: the sign-in screen as the page's own
// script draws it, and the frame, each kept as a screenshot of the window. A page that did not
// render (blank, or its script refused) fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "gui/x_input.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

// What shows that the styled page rendered and its script ran: the title bar in its colours
// and the start sequence's field value from the settings.
constexpr const char* kRendered = R"JS(
  await new Promise((r) => setTimeout(r, 0));
  const bar = getComputedStyle(document.querySelector('.app-titlebar'));
  return [bar.backgroundColor, bar.height, document.getElementById('in-server').value,
          !document.getElementById('login').hidden];
)JS";

TEST(GtkPageWindow, ShowsTheSignInScreenAndTheFrame) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  gtk::GtkShell shell;
  int code = run_shell(shell, app::describe_application(), [](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s)) << "the embedded page did not load";
    ASSERT_TRUE(spin_until([&] {
      auto r = page_eval(s, "return document.getElementById('in-server').value !== '';", 5);
      return r && *r == "true";
    })) << "the page's script did not run its start sequence";
    auto state = page_eval(s, kRendered);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(parse_json(*state),
              json::parse(R"J(["rgb(15, 23, 42)", "40px", "https://cindervale.jp", true])J"));
    spin_for(800);  // the fonts and the first paint
    EXPECT_GT(screenshot("desktop-sign-in-screen"), 20000u) << "the sign-in screen looks blank";

    // The frame as entering the application shows it, without a service behind it.
    auto shown = page_eval(s, R"JS(
      document.getElementById('login').hidden = true;
      document.getElementById('sidebar').hidden = false;
      document.getElementById('app').hidden = false;
      document.getElementById('user-name').textContent = '山田 花子';
      document.getElementById('sidebar-avatar').textContent = '山';
      await new Promise((r) => setTimeout(r, 300));
      return getComputedStyle(document.getElementById('sidebar')).width;
    )JS");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "\"240px\"");
    spin_for(500);
    EXPECT_GT(screenshot("desktop-frame"), 20000u) << "the frame looks blank";
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace cv::test
