// The page's mount commands through the command table, in this process and through the
// development host's headless shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "mount/mount_client_search.hpp"
#include "mount/mount_rig.hpp"
#include "support/devhost.hpp"
#include "support/service_commands.hpp"

namespace cv::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The answer mount_start gives when no usable token is stored. It is expected both in this process
// and from the headless shell.
constexpr const char* kTokenNeeded =
    "マウントにはアプリ連携トークンが必要です。個人アカウントでログインし直すか、アカウント設定で発"
    "行したトークンでログインしてください。";

class MountCommands : public ServiceCommandTest {
 protected:
  // The search with an empty configured path would find a client installed on the machine, and the
  // commands would then start or stop it, so the test skips. The rig's shared caches go into the
  // service state before the service starts, so the commands use the caches the rig controls.
  void SetUp() override {
    if (mount::find_mount_client("").has_value())
      GTEST_SKIP() << "a mount client is installed on this machine";
    state->owned.put(clients.shared_caches());
    start_service();
  }
  // Stores a bearer-token session for a test user. StartNeedsASession shows the answer without it.
  void sign_in() {
    store_test_session({service::Credential::Kind::BearerToken, "tok"}, "/home/u1");
  }
  // Builds settings that point at this test's service, with the given token, client path and mount
  // point. Every other field comes from settings().
  settings::Settings with(const std::string& token, const fs::path& client,
                          const std::string& mount) {
    settings::Settings s = settings();
    s.server_url = svc.base_url();
    s.token = token;
    s.mount_client_path = client.string();
    s.mount_point = mount;
    return s;
  }
  fs::path client_settings() const { return home.config() / "CindervaleClient"; }

  MountRig clients{home};
};

// A token of only spaces and a tab counts as no token: the answer is an error, the config folder's
// listing is unchanged, and the client never runs.
TEST_F(MountCommands, StartNeedsAStoredTokenAndTouchesNoFile) {
  const fs::path client = clients.install("bin");
  sign_in();
  save(with(" \t ", client, "G:"));
  const auto before = file_names(home.config());
  expect_answer(call_text("mount_start"), true, kTokenNeeded);
  EXPECT_EQ(file_names(home.config()), before);
  EXPECT_TRUE(clients.read_records(client).empty());
}

TEST_F(MountCommands, StartNeedsASession) {
  const fs::path client = clients.install("bin");
  save(with("tok", client, "G:"));
  expect_answer(call_text("mount_start"), true, "未接続です。ログインしてください");
  EXPECT_FALSE(fs::exists(client_settings()));
}

// A mount point of two spaces is saved. The start answer names the default folder under the home,
// while status reports the stored text.
TEST_F(MountCommands, StartStatusAndStopAnswerThePage) {
  const fs::path client = clients.install("bin");
  sign_in();
  save(with("tok-7", client, "  "));

  const std::string folder = (home.root() / "CINDERVALE").string();
  expect_answer(call_text("mount_start"), false,
                compact(json("マウントを開始しました（" + folder + " / CindervaleClient）")));
  auto records = clients.records(client);
  ASSERT_EQ(records.size(), 1u);
  // The record holds the settings file as the client read it at start. The ServerUrl there shows
  // the file was complete before the client ran.
  EXPECT_EQ(parse_json(records[0]["settings"].get<std::string>())["ServerUrl"], svc.base_url());

  // Moving the rig's clock 3 s past the start makes status check afresh instead of using the
  // start's record.
  clients.advance(3s);
  // The stored blanks, not the folder they stand for.
  expect_answer(call_text("mount_status"), false,
                R"({"running":true,"client":")" + client.string() + R"(","mountPoint":"  "})");
  expect_answer(call_text("mount_stop"), false, compact(json("マウントを停止しました")));
  EXPECT_TRUE(process_ended(records[0]["pid"]));
  // After another 3 s, a second stop checks afresh and finds nothing running.
  clients.advance(3s);
  expect_answer(call_text("mount_stop"), false, compact(json("マウントは動作していません")));
}

// Right after a start the client is seen running, and right after a stop it is not, though
// the check made before each of them is younger than 3 s.
TEST_F(MountCommands, AStartAndAStopAreSeenAtOnce) {
  const fs::path client = clients.install("bin");
  sign_in();
  save(with("tok", client, "G:"));
  const std::string stopped =
      R"({"running":false,"client":")" + client.string() + R"(","mountPoint":"G:"})";
  const std::string running =
      R"({"running":true,"client":")" + client.string() + R"(","mountPoint":"G:"})";
  expect_answer(call_text("mount_status"), false, stopped);
  // Two rounds show that a start after a stop is again seen at once. records is asked for round +
  // 1 records, one for each start so far.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    expect_answer(call_text("mount_start"), false,
                  compact(json("マウントを開始しました（" + (home.root() / "CINDERVALE").string() +
                               " / CindervaleClient）")));
    auto records = clients.records(client, static_cast<size_t>(round) + 1);
    expect_answer(call_text("mount_status"), false, running);
    expect_answer(call_text("mount_stop"), false, compact(json("マウントを停止しました")));
    // Every earlier record's process must have ended, not only the newest one.
    for (const json& r : records) EXPECT_TRUE(process_ended(r["pid"]));
    expect_answer(call_text("mount_status"), false, stopped);
    expect_answer(call_text("mount_stop"), false, compact(json("マウントは動作していません")));
  }
  // A stop at once after the start, with no status between.
  expect_answer(call_text("mount_start"), false,
                compact(json("マウントを開始しました（" + (home.root() / "CINDERVALE").string() +
                             " / CindervaleClient）")));
  auto records = clients.records(client, 3);
  expect_answer(call_text("mount_stop"), false, compact(json("マウントを停止しました")));
  for (const json& r : records) EXPECT_TRUE(process_ended(r["pid"]));
}

// With no settings saved and no client installed, status gives null for the client and G: as the
// mount point.
TEST_F(MountCommands, StatusWithoutSettingsOrClient) {
  expect_answer(call_text("mount_status"), false,
                R"({"running":false,"client":null,"mountPoint":"G:"})");
}

// The headless shell carries the same answers. The host is a process of its own, where the
// test cannot keep the client search and stop to its home: it runs only when no other client
// of this user exists.
TEST(MountCommandsDevHost, StartStatusAndStop) {
  // other_mount_client returns a reason when some other client of this user exists. The host
  // cannot use the rig's caches, so it would see or stop that client.
  if (const std::string why = other_mount_client(); !why.empty()) GTEST_SKIP() << why;

  TempHome home;
  MountRig rig(home);
  const fs::path client = rig.install("bin");
  testsvc::TestService svc;
  ASSERT_TRUE(svc.start().ok());
  const std::string account = svc.store().add_account({.email = "u1@example.com"});
  const std::string token = svc.store().add_token(account);
  // The host runs with the temporary home's environment, so it uses the same config folder as the
  // rig.
  DevHost host(home.environment());

  // Before connect no token is stored, so start fails with the same message, and status shows the
  // defaults.
  EXPECT_EQ(host.invoke("mount_start"), (json{{"error", kTokenNeeded}}));
  EXPECT_EQ(host.invoke("mount_status"),
            (json{{"ok", {{"running", false}, {"client", nullptr}, {"mountPoint", "G:"}}}}));
  ASSERT_TRUE(
      host.invoke("connect", {{"serverUrl", svc.base_url()}, {"token", token}}).contains("ok"));
  // The saved settings are read back with only the client path and the mount point changed, so the
  // server URL and token from connect stay.
  json saved = host.invoke("settings_get")["ok"];
  saved["mountClientPath"] = client.string();
  saved["mountPoint"] = "~/Cloud";
  ASSERT_TRUE(host.invoke("settings_save", {{"settings", saved}}).contains("ok"));

  // ~/Cloud becomes Cloud under the temporary home in the start answer, while status echoes
  // "~/Cloud" as saved.
  EXPECT_EQ(host.invoke("mount_start"),
            (json{{"ok", "マウントを開始しました（" + (home.root() / "Cloud").string() +
                             " / CindervaleClient）"}}));
  auto records = rig.records(client);
  ASSERT_EQ(records.size(), 1u);
  // The token written into the client's settings file is the one given to connect.
  EXPECT_EQ(parse_json(records[0]["settings"].get<std::string>())["Token"], token);
  // At once: the start itself tells that the client runs.
  EXPECT_EQ(
      host.invoke("mount_status"),
      (json{{"ok", {{"running", true}, {"client", client.string()}, {"mountPoint", "~/Cloud"}}}}));
  EXPECT_EQ(host.invoke("mount_stop"), (json{{"ok", "マウントを停止しました"}}));
  EXPECT_TRUE(process_ended(records[0]["pid"]));
}

}  // namespace
}  // namespace cv::test
