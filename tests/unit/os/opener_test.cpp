// The opener: default handlers of a temporary home, the address scope, ShowItems on a private
// session bus and its fallback, and the folders of saved files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "os/opener.hpp"
#include "support/child_process.hpp"
#include "support/default_handlers.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;

// A home whose default application for text files, folders and web addresses is a script that
// appends what it was given to a log.
struct OpenerHome {
  test::TempHome home;
  fs::path log = home.root() / "opened.log";
  std::map<std::string, std::optional<std::string>> env;

  OpenerHome() {
    test::register_logging_handlers(home, log);
    for (const auto& [name, value] : home.environment()) env[name] = value;
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.root() / "no-bus").string();
  }

  std::string call(const std::string& mode, const std::string& arg) {
    auto r = test::run_tool({CV_OPENER_PROBE_PATH, mode, arg}, 30, {.env = env});
    return r.output;
  }

  // The log's lines once `lines` have come, waiting a while for the handler.
  std::string opened(size_t lines = 1) {
    for (int i = 0; i < 200; ++i) {
      auto text = home.read(log);
      if (text && size_t(std::count(text->begin(), text->end(), '\n')) >= lines) return *text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return home.read(log).value_or("");
  }
};

TEST(Opener, OpensPathsAndAddressesWithTheDefaultApplication) {
  OpenerHome h;
  fs::path file = h.home.write("docs/my notes.txt", "hello");
  EXPECT_EQ(h.call("open-path", file.string()), "ok\n");
  EXPECT_EQ(h.opened(), file.string() + "\n");

  fs::remove(h.log);
  EXPECT_EQ(h.call("open-url", "https://example.test/a?b=c"), "ok\n");
  EXPECT_EQ(h.opened(), "https://example.test/a?b=c\n");
}

TEST(Opener, RefusesAddressesOutsideTheScopeAndMissingPaths) {
  OpenerHome h;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x",
                          "HTTPS://upper.case/", "https://a b/", "https://a/\n-x", ""}) {
    EXPECT_FALSE(os::url_in_opener_scope(url)) << url;
    EXPECT_EQ(os::open_url(url).ok(), false) << url;
  }
  for (const char* url : {"mailto:a@b.test", "tel:+81-3-0000", "http://h/", "https://h/p"})
    EXPECT_TRUE(os::url_in_opener_scope(url)) << url;
  EXPECT_EQ(h.call("open-path", (h.home.root() / "missing.txt").string()).rfind("error: ", 0), 0u);
  EXPECT_EQ(h.call("open-path", "relative.txt").rfind("error: ", 0), 0u);
  EXPECT_FALSE(h.home.read(h.log).has_value());
}

TEST(Opener, RevealWithoutAFileManagerOpensTheFolder) {
  OpenerHome h;
  fs::path file = h.home.write("saved/report.txt", "x");
  EXPECT_EQ(h.call("reveal", file.string()), "ok\n");
  EXPECT_EQ(h.opened(), file.parent_path().string() + "\n");
}

TEST(Opener, RevealAsksTheFileManagerOnTheSessionBus) {
  OpenerHome h;
  test::ReportingServer bus({"dbus-daemon", "--session", "--nofork", "--print-address=3"});
  ASSERT_FALSE(bus.report().empty());
  h.env["DBUS_SESSION_BUS_ADDRESS"] = bus.report();
  fs::path shown = h.home.root() / "shown.log";
  test::ChildOptions options{.env = h.env};
  test::ChildProcess manager({CV_OPENER_PROBE_PATH, "file-manager", shown.string()}, options);
  ASSERT_EQ(manager.read_line(), "ready");

  fs::path file = h.home.write("saved/a b.txt", "x");
  EXPECT_EQ(h.call("reveal", file.string()), "ok\n");
  EXPECT_EQ(h.home.read(shown),
            "file://" + (h.home.root() / "saved" / "a%20b.txt").string() + "\n");
  EXPECT_FALSE(h.home.read(h.log).has_value());  // the folder was not opened as well
}

TEST(Opener, SavedFoldersAdmitOnlyTheFoldersOfSavedFiles) {
  test::TempFolder dir;
  fs::path saved = dir.write("down loads/file.bin", "x");
  fs::create_directories(dir.root() / "other");
  fs::create_directory_symlink(dir.root() / "down loads", dir.root() / "link");
  os::SavedFolders folders;
  EXPECT_FALSE(folders.admits(saved.parent_path()));
  folders.add_saved_file(saved);
  EXPECT_TRUE(folders.admits(saved.parent_path()));
  EXPECT_TRUE(folders.admits(dir.root() / "link"));  // the same folder by a link
  EXPECT_TRUE(folders.admits(dir.root() / "other" / ".." / "down loads"));
  EXPECT_FALSE(folders.admits(saved));  // the file itself is not its folder
  EXPECT_FALSE(folders.admits(dir.root() / "other"));
  EXPECT_FALSE(folders.admits(dir.root()));
  EXPECT_FALSE(folders.admits("down loads"));
}

}  // namespace
}  // namespace cv
