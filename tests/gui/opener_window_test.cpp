// The opener through the real window under a private X display, with default applications of a
// private home (a handler script registered for text files, folders and web addresses): the
// core's open_file and reveal_file hand the preview copy to it, and the page's opener rows reach
// it only within their admission rules.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/run.hpp"
#include "config/context.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "previews/cache_key.hpp"
#include "service/test_service.hpp"
#include "support/default_handlers.hpp"
#include "support/service_rig.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// The log's lines once `lines` have come (the handler runs on its own), turning the loop.
std::string lines_of(const TempHome& home, const fs::path& log, size_t lines) {
  spin_until([&] {
    auto text = home.read(log);
    return text && size_t(std::count(text->begin(), text->end(), '\n')) >= lines;
  });
  return home.read(log).value_or("");
}

TEST(GtkOpener, OpensAndRevealsCopiesAndAdmitsOnlyTheScope) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  PrivateSessionBus bus;  // no file manager on it: a reveal opens the folder
  TempHome home;
  ServiceRig rig;
  ASSERT_TRUE(rig.start().ok());
  rig.svc.store().put_file(rig.account, "docs/notes.txt", "some notes");
  const fs::path log = home.root() / "opened.log";
  register_logging_handlers(home, log);
  const std::string remote = "/home/u1/docs/notes.txt";
  const fs::path copy = home.cache() / build_context().identifier / "preview" /
                        (previews::cache_key(remote, "10-a") + ".txt");

  gtk::GtkShell shell;
  int code = run_shell(shell, app::describe_application(), [&](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s)) << "the embedded page did not load";
    json connected =
        page_invoke(s, "connect", {{"serverUrl", rig.svc.base_url()}, {"token", rig.token}});
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();

    EXPECT_EQ(page_invoke(s, "open_file", {{"path", remote}, {"stamp", "10-a"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(lines_of(home, log, 1), copy.string() + "\n");
    EXPECT_EQ(home.read(copy), "some notes");

    EXPECT_EQ(page_invoke(s, "reveal_file", {{"path", remote}, {"stamp", "10-a"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(lines_of(home, log, 2), copy.string() + "\n" + copy.parent_path().string() + "\n");

    EXPECT_EQ(page_invoke(s, "plugin:opener|open_url", {{"url", "https://example.test/x"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(page_invoke(s, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              json({{"err", "not allowed to open url file:///etc/passwd"}}));
    // The copy's folder holds no file saved by a download.
    EXPECT_EQ(page_invoke(s, "plugin:opener|open_path", {{"path", copy.parent_path().string()}}),
              json({{"err", "not allowed to open path " + copy.parent_path().string()}}));
    EXPECT_EQ(lines_of(home, log, 3),
              copy.string() + "\n" + copy.parent_path().string() + "\nhttps://example.test/x\n");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace cv::test
