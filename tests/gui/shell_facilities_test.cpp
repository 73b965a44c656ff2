// The GTK shell's start-at-login and process rows, called by the page in the real window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "lib.hpp"
#include "platform/program_image.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

class GtkShellFacilities : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(remember_program_image(1, argv).ok());
  }

  // Runs the program's description; the driver's own calls end the loop. Answers the code.
  int with_page(const std::function<void(GtkShell&)>& driver, bool end_after = true) {
    return run_shell(
        shell_, describe_application(),
        [&](GtkShell& s, App&) {
          ASSERT_TRUE(wait_for_page(s)) << "the embedded page did not load";
          driver(s);
        },
        end_after);
  }

  XvfbDisplay display_;
  TempHome home_;
  GtkShell shell_;
};

TEST_F(GtkShellFacilities, StartAtLoginWritesItsEntryForThisProgram) {
  const fs::path entry = home_.config() / "autostart" / "jp.qelt.tolvane.desktop.desktop";
  int code = with_page([&](GtkShell& s) {
    EXPECT_EQ(page_invoke(s, "plugin:autostart|is_enabled", json::object()), (json{{"ok", false}}));
    EXPECT_EQ(page_invoke(s, "plugin:autostart|enable", json::object()), (json{{"ok", nullptr}}));
    auto text = home_.read(entry);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\nExec=" + program_image().path.string() + "\n"), std::string::npos)
        << *text;
    EXPECT_EQ(page_invoke(s, "plugin:autostart|is_enabled", json::object()), (json{{"ok", true}}));
    EXPECT_EQ(page_invoke(s, "plugin:autostart|disable", json::object()), (json{{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(entry));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkShellFacilities, ExitEndsTheLoopWithTheCode) {
  int code = with_page(
      [](GtkShell& s) {
        EXPECT_EQ(page_invoke(s, "plugin:process|exit", json{{"code", 1.5}}),
                  (json{{"err", "code は整数でなければなりません"}}));
        EXPECT_EQ(page_invoke(s, "plugin:process|exit", json{{"code", 5}}),
                  (json{{"ok", nullptr}}));
      },
      false);
  EXPECT_EQ(code, 5);
  EXPECT_FALSE(restart_requested());
}

TEST_F(GtkShellFacilities, RestartEndsTheLoopAndAsksForTheNewRun) {
  int code = with_page(
      [](GtkShell& s) {
        EXPECT_EQ(page_invoke(s, "plugin:process|restart", json::object()),
                  (json{{"ok", nullptr}}));
      },
      false);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(restart_requested());
}

}  // namespace
}  // namespace cv::test
