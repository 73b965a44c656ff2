// The GTK shell's start-at-login and process rows, called by the page in the real window, and
// the page's settings dialog driven there with the real pointer and keyboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "gui/x_input.hpp"
#include "os/program_image.hpp"
#include "support/service_rig.hpp"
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
    ASSERT_TRUE(os::remember_program_image(1, argv).ok());
  }

  // Runs the program's description; the driver's own calls end the loop. Answers the code.
  int with_page(const std::function<void(gtk::GtkShell&)>& driver, bool end_after = true) {
    return run_shell(
        shell_, app::describe_application(),
        [&](gtk::GtkShell& s, AppHandle&) {
          ASSERT_TRUE(wait_for_page(s)) << "the embedded page did not load";
          driver(s);
        },
        end_after);
  }

  XvfbDisplay display_;
  TempHome home_;
  gtk::GtkShell shell_;
};

TEST_F(GtkShellFacilities, StartAtLoginWritesItsEntryForThisProgram) {
  const fs::path entry = home_.config() / "autostart" / "jp.qelt.tolvane.desktop.desktop";
  int code = with_page([&](gtk::GtkShell& s) {
    EXPECT_EQ(page_invoke(s, "plugin:autostart|is_enabled", json::object()), (json{{"ok", false}}));
    EXPECT_EQ(page_invoke(s, "plugin:autostart|enable", json::object()), (json{{"ok", nullptr}}));
    auto text = home_.read(entry);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\nExec=" + os::program_image().path.string() + "\n"), std::string::npos)
        << *text;
    EXPECT_EQ(page_invoke(s, "plugin:autostart|is_enabled", json::object()), (json{{"ok", true}}));
    EXPECT_EQ(page_invoke(s, "plugin:autostart|disable", json::object()), (json{{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(entry));
  });
  EXPECT_EQ(code, 0);
}

// A test's window reads no update feed, so neither its silent check at start nor a check asked
// for looks up the service's own host.
TEST_F(GtkShellFacilities, ATestWindowReadsNoUpdateFeed) {
  int code = with_page([&](gtk::GtkShell& s) {
    EXPECT_EQ(page_invoke(s, "plugin:updater|check", json::object()),
              (json{{"err", "更新の確認先が設定されていません"}}));
  });
  EXPECT_EQ(code, 0);
}

// Signed in, the settings dialog opened from its link shows the program's version; a new
// download folder typed in and start at login ticked are saved by its button, which closes it;
// opened again it shows both, and unticked and saved the entry goes.
TEST_F(GtkShellFacilities, TheSettingsDialogSavesAndSetsStartAtLogin) {
  ServiceRig rig;
  ASSERT_TRUE(rig.start().ok());
  const AppContext context = build_context();
  const fs::path entry = home_.config() / "autostart" / (context.identifier + ".desktop");
  const fs::path settings = home_.config() / context.identifier / "settings.json";
  const std::string folder = (home_.root() / "Saved Files").string();
  auto saved_folder = [&] {
    auto text = home_.read(settings);
    if (!text) return std::string("(no settings file)");
    json record = parse_json(*text);
    return record.is_object() ? record.value("downloadDir", std::string("(none)"))
                              : std::string("(not a record)");
  };
  auto open_dialog = [](gtk::GtkShell& s) {
    click_element(s, "#settings-link");
    return page_holds(s, "!document.getElementById('settings-overlay').hidden");
  };
  auto save_dialog = [](gtk::GtkShell& s) {
    click_element(s, "#settings-ok");
    return page_holds(s,
                      "document.getElementById('settings-overlay').hidden && "
                      "[...document.querySelectorAll('#toast-container .toast.ok')]"
                      ".some((e) => e.textContent === '設定を保存しました')");
  };
  auto ticked = [](gtk::GtkShell& s) {
    return text_of(page_eval(s, "return document.getElementById('set-autostart').checked;"));
  };

  int code = with_page([&](gtk::GtkShell& s) {
    ASSERT_TRUE(sign_in_with_token(s, rig.svc.base_url(), rig.token)) << "no frame after sign-in";
    ASSERT_TRUE(open_dialog(s)) << "the dialog did not open";
    EXPECT_TRUE(page_holds(s, "document.getElementById('set-app-version').textContent === " +
                                  compact(json("v" + context.version))))
        << text_of(page_eval(s, "return document.getElementById('set-app-version').textContent;"));
    EXPECT_EQ(ticked(s), "false");

    // The folder typed over whatever the field held, the box ticked by a click on its label.
    click_element(s, "#set-download-dir");
    pointer({"key", "ctrl+a", "BackSpace", "type", "--delay", "20", folder});
    ASSERT_TRUE(page_holds(
        s, "document.getElementById('set-download-dir').value === " + compact(json(folder))))
        << text_of(page_eval(s, "return document.getElementById('set-download-dir').value;"));
    click_element(s, "label.check-row:has(#set-autostart) span");
    ASSERT_TRUE(page_holds(s, "document.getElementById('set-autostart').checked"));
    ASSERT_TRUE(save_dialog(s)) << "the dialog did not close with its notice";

    EXPECT_EQ(saved_folder(), folder);
    auto text = home_.read(entry);
    ASSERT_TRUE(text.has_value()) << "no start-at-login entry";
    EXPECT_NE(text->find("\nExec=" + os::program_image().path.string() + "\n"), std::string::npos)
        << *text;

    // Opened again: the saved folder and the ticked box; unticked and saved, the entry goes.
    ASSERT_TRUE(page_eval(s,
                          "document.getElementById('toast-container').replaceChildren(); "
                          "return 1;"));
    ASSERT_TRUE(open_dialog(s)) << "the dialog did not open again";
    EXPECT_EQ(text_of(page_eval(s, "return document.getElementById('set-download-dir').value;")),
              compact(json(folder)));
    EXPECT_EQ(ticked(s), "true");
    click_element(s, "#set-autostart");
    ASSERT_TRUE(page_holds(s, "!document.getElementById('set-autostart').checked"));
    ASSERT_TRUE(save_dialog(s)) << "the dialog did not close with its notice";
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(saved_folder(), folder);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkShellFacilities, ExitEndsTheLoopWithTheCode) {
  int code = with_page(
      [](gtk::GtkShell& s) {
        EXPECT_EQ(page_invoke(s, "plugin:process|exit", json{{"code", 1.5}}),
                  (json{{"err", "code は整数でなければなりません"}}));
        EXPECT_EQ(page_invoke(s, "plugin:process|exit", json{{"code", 5}}),
                  (json{{"ok", nullptr}}));
      },
      false);
  EXPECT_EQ(code, 5);
  EXPECT_FALSE(os::restart_requested());
}

TEST_F(GtkShellFacilities, RestartEndsTheLoopAndAsksForTheNewRun) {
  int code = with_page(
      [](gtk::GtkShell& s) {
        EXPECT_EQ(page_invoke(s, "plugin:process|restart", json::object()),
                  (json{{"ok", nullptr}}));
      },
      false);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(os::restart_requested());
}

}  // namespace
}  // namespace cv::test
