// The tray's "mount" and "unmount" in the GTK shell, chosen in the host's menu over the
// private session bus: they start the client with the stored settings and stop it, while the
// window's loop goes on turning.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "gui/tray_host.hpp"
#include "mount/mount_client_search.hpp"
#include "mount/mount_rig.hpp"
#include "service/session.hpp"

namespace cv::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TrayMount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mount::find_mount_client("").has_value()) GTEST_SKIP() << "a mount client is installed";
    ASSERT_TRUE(bus_.ok());
    ASSERT_TRUE(display_.ok());
  }
  void store_settings(const json& settings) const {
    home_.write(home_.config() / std::string(build_context().identifier) / "settings.json",
                settings.dump());
  }
  // Runs the program's own setup hook and tray; `driver` gets the ids of "mount" and
  // "unmount" once the host has read the menu.
  void run_with_tray(const std::function<void(gtk::GtkShell&, int mount, int unmount)>& driver) {
    FakeWatcher watcher(bus_.address());
    int code =
        run_shell(shell_, app::describe_application(), [&](gtk::GtkShell& shell, AppHandle& app) {
          app.state().owned.put(rig_.shared_caches());  // before the first choice of the menu
          ASSERT_TRUE(spin_until([&] { return !watcher.registered.empty(); }, 20));
          service_ = watcher.registered.front();
          bus_conn_ = watcher.bus();
          std::vector<std::string> labels;
          std::vector<int> ids;
          read_menu(watcher.bus(), service_, labels, ids);
          auto id_of = [&](const char* label) {
            auto it = std::find(labels.begin(), labels.end(), label);
            return it == labels.end() ? -1 : ids[it - labels.begin()];
          };
          ASSERT_NE(id_of("マウントを開始"), -1);
          ASSERT_NE(id_of("マウントを停止"), -1);
          driver(shell, id_of("マウントを開始"), id_of("マウントを停止"));
        });
    EXPECT_EQ(code, 0);
  }
  bool click(int id) { return click_menu_item(bus_conn_, service_, id); }
  // Chooses "mount" and turns the loop until the client has recorded its start.
  json mount_and_wait(int mount, const fs::path& client) {
    EXPECT_TRUE(click(mount));
    std::vector<json> records;
    EXPECT_TRUE(spin_until([&] { return !(records = rig_.read_records(client)).empty(); }, 20))
        << "the client did not start";
    return records.empty() ? json::object() : records[0];
  }

  PrivateSessionBus bus_;
  XvfbDisplay display_;
  TempHome home_;
  MountRig rig_{home_};
  gtk::GtkShell shell_;
  std::string service_;
  GDBusConnection* bus_conn_ = nullptr;
};

TEST_F(TrayMount, MountStartsTheClientWithTheStoredSettingsAndUnmountStopsIt) {
  const fs::path client = rig_.install("bin");
  store_settings({{"serverUrl", "https://files.example"},
                  {"token", "stored-token"},
                  {"mountPoint", "/mnt/トレイ"},
                  {"mountClientPath", client.string()}});
  run_with_tray([&](gtk::GtkShell&, int mount, int unmount) {
    const json record = mount_and_wait(mount, client);
    ASSERT_TRUE(record.contains("pid") && record["settings"].is_string()) << record.dump();
    auto settings = parse_json(record["settings"].get<std::string>());
    EXPECT_EQ(settings["ServerUrl"], "https://files.example");
    EXPECT_EQ(settings["Token"], "stored-token");
    EXPECT_EQ(settings["MountPoint"], "/mnt/トレイ");

    rig_.advance(3s);
    ASSERT_TRUE(click(unmount));
    const pid_t pid = record["pid"];
    EXPECT_TRUE(spin_until([&] { return process_ended(pid); }, 20));
  });
}

// No token or session is asked for here; the stop of a client that ignores SIGTERM waits 3 s
// before it kills it, and the window's loop turns all the while.
TEST_F(TrayMount, MountWithoutTokenAndAStopThatWaitsLeaveTheLoopFree) {
  const fs::path client = rig_.install("bin", Fake::Stubborn);
  store_settings({{"serverUrl", "https://files.example"}, {"mountClientPath", client.string()}});
  run_with_tray([&](gtk::GtkShell&, int mount, int unmount) {
    const json record = mount_and_wait(mount, client);
    ASSERT_TRUE(record.contains("pid") && record["settings"].is_string()) << record.dump();
    auto settings = parse_json(record["settings"].get<std::string>());
    EXPECT_EQ(settings["Token"], "");
    EXPECT_EQ(settings["MountPoint"], (home_.root() / "CINDERVALE").string())
        << "a file without the key has an empty mount point: the default folder";

    rig_.advance(3s);
    const pid_t pid = record["pid"];
    int turns_while_running = 0;
    guint tick = g_timeout_add(
        50,
        [](gpointer n) -> gboolean {
          ++*static_cast<int*>(n);
          return G_SOURCE_CONTINUE;
        },
        &turns_while_running);
    ASSERT_TRUE(click(unmount));
    EXPECT_TRUE(spin_until([&] { return process_ended(pid); }, 20));
    g_source_remove(tick);
    // Three seconds of grace at 50 ms a turn: a loop held by the stop would see next to none.
    EXPECT_GE(turns_while_running, 20);
  });
}

}  // namespace
}  // namespace cv::test
