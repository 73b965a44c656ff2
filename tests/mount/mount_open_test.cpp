// open_file and reveal_file through the development host while a (fake) mount client runs: an
// item present in the mount folder is handed to the opener there, also while signed out, and
// one not there yet is fetched as a preview copy. The host records the opener's calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/context.hpp"
#include "mount/mount_client_search.hpp"
#include "mount/mount_rig.hpp"
#include "previews/cache_key.hpp"
#include "service/test_service.hpp"
#include "support/devhost.hpp"

namespace cv::test {
namespace {
namespace fs = std::filesystem;

json opener_calls(const DevHost& host) {
  httplib::Client client(host.origin());
  auto res = client.Get("/test/opener", {{"Authorization", "Bearer " + host.token()}});
  return res && res->status == 200 ? parse_json(res->body) : json(nullptr);
}

json call(const char* name, const fs::path& target) {
  return {{"call", name}, {"target", target.string()}};
}

// As the mount commands' own host test: only where no other client of this user runs.
TEST(MountedOpenDevHost, OpensAndRevealsItemsInTheMountFolder) {
  if (const std::string why = other_mount_client(); !why.empty()) GTEST_SKIP() << why;

  TempHome home;
  MountRig rig(home);
  const fs::path client = rig.install("bin");
  testsvc::TestService svc;
  ASSERT_TRUE(svc.start().ok());
  const std::string account =
      svc.store().add_account({.email = "u1@example.com", .root = "/home/u1"});
  const std::string token = svc.store().add_token(account);
  svc.store().put_file(account, "docs/later.txt", "not mounted yet");
  DevHost host(home.environment());
  ASSERT_TRUE(
      host.invoke("connect", {{"serverUrl", svc.base_url()}, {"token", token}}).contains("ok"));
  json saved = host.invoke("settings_get")["ok"];
  saved["mountClientPath"] = client.string();
  saved["mountPoint"] = "~/Cloud";
  ASSERT_TRUE(host.invoke("settings_save", {{"settings", saved}}).contains("ok"));
  ASSERT_TRUE(host.invoke("mount_start").contains("ok"));

  const fs::path mounted = home.root() / "Cloud" / "home" / "u1" / "docs";
  home.write(mounted / "a b.txt", "on the drive");
  const fs::path copy = home.cache() / build_context().identifier / "preview" /
                        (previews::cache_key("/home/u1/docs/later.txt", "15-") + ".txt");

  // The stamp gives the file's size, as the page's does.
  EXPECT_EQ(host.invoke("open_file", {{"path", "/home/u1/docs/later.txt"}, {"stamp", "15-"}}),
            (json{{"ok", nullptr}}));
  ASSERT_TRUE(host.invoke("disconnect").contains("ok"));
  const json answers[] = {
      host.invoke("open_file", {{"path", "/home/u1/docs/a b.txt"}, {"stamp", "1-"}}),
      host.invoke("reveal_file", {{"path", "/home/u1/docs/a b.txt"}, {"stamp", "1-"}}),
      host.invoke("reveal_file", {{"path", "/home/u1/docs"}, {"stamp", "0-"}, {"kind", "folder"}}),
  };
  for (const auto& a : answers) EXPECT_EQ(a, (json{{"ok", nullptr}}));
  // A remote name that would lead out of the mount folder is not looked up there.
  EXPECT_EQ(
      host.invoke("reveal_file",
                  {{"path", "/home/u1/../../x"}, {"stamp", "0-"}, {"kind", "folder"}}),
      (json{{"error",
             "フォルダを開くには仮想ドライブをマウントしてください（設定 → 仮想ドライブ）"}}));

  EXPECT_EQ(opener_calls(host),
            json::array({call("open_path", copy), call("open_path", mounted / "a b.txt"),
                         call("reveal_item_in_dir", mounted / "a b.txt"),
                         call("reveal_item_in_dir", mounted)}));
  EXPECT_EQ(host.invoke("mount_stop"), (json{{"ok", "マウントを停止しました"}}));
}

}  // namespace
}  // namespace cv::test
