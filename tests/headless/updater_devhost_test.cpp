// The updater through the development host: a check and an install that report their progress
// to the page, a tampered package, a check that fails after an offer, the leftovers of killed
// installs beside the target, and a host run as another user that cannot write the program's
// folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/dead_pid.hpp"
#include "support/devhost.hpp"
#include "support/environment.hpp"
#include "support/event_reader.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "support/update_signing.hpp"
#include "update/updater.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// The suite of the updater's installs in this process, here through the host.
using UpdaterInstall = UpdateFixture;

// The development host with its updater pointed at the local feed, a key and a target.
std::vector<std::string> update_switches(const UpdateServer& server, const SigningKey& key,
                                         const fs::path& target) {
  // The feed address, the public key file that signatures are checked against, and the program
  // file an install replaces.
  return {"--update-endpoint",      server.feed_url(), "--update-pubkey",
          key.public_file.string(), "--update-target", target.string()};
}

TEST_F(UpdaterInstall, DevHostChecksInstallsAndReportsProgressToThePage) {
  TempHome home;
  DevHost host(home.environment(), update_switches(server_, key_, program_));
  EventReader events(host);

  // The check answers the feed's offer together with the running version.
  EXPECT_EQ(host.invoke("plugin:updater|check"), (json{{"ok",
                                                        {{"version", "0.4.0"},
                                                         {"currentVersion", "0.3.0"},
                                                         {"body", "不具合を直しました"},
                                                         {"date", "2026-12-01T09:00:00Z"}}}}));
  // The install replaces the target with the package's bytes and makes it executable (0755).
  EXPECT_EQ(host.invoke("plugin:updater|download_and_install"), (json{{"ok", nullptr}}));
  EXPECT_EQ(folder_.read(program_), package_);
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));

  auto records = events.wait_until([](const ordered_json& r) {
    return r["event"] == "updater-progress" && r["payload"]["event"] == "Finished";
  });
  std::vector<json> progress;
  for (const auto& r : records)
    if (r["event"] == "updater-progress") progress.push_back(json::parse(r["payload"].dump()));
  // At least Started, one Progress and Finished.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (json{{"event", "Started"}, {"contentLength", package_.size()}}));
  uint64_t total = 0;
  // Index 0 and the last event are skipped. Every event between them must be Progress, and their
  // chunk lengths must add up to the package's size.
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["event"], "Progress");
    total += progress[i]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(total, package_.size());

  // Nothing newer than what the feed offers now: the check answers null, an install refuses.
  server_.set_feed(server_.feed_for("0.3.0", key_.sign(signed_)));
  EXPECT_EQ(host.invoke("plugin:updater|check"), (json{{"ok", nullptr}}));
  EXPECT_EQ(host.invoke("plugin:updater|download_and_install"),
            (json{{"error", "新しいバージョンはありません"}}));
}

// Started as every test starts it, the host reads no update feed: not the service's own host.
// The variable, set, is the feed's address.
TEST_F(UpdaterInstall, ATestStartReadsOnlyTheFeedItIsGiven) {
  TempHome home;
  const json no_feed = {{"error", "更新の確認先が設定されていません"}};
  {
    DevHost host(home.environment());
    EXPECT_EQ(host.invoke("plugin:updater|check"), no_feed) << "through the home's environment";
  }
  {
    // Removed from the test process's environment so that home_environment cannot carry it into
    // the host.
    ScopedEnv unset(kUpdateEndpointVariable, std::nullopt);
    DevHost host(home_environment(home.root()));
    EXPECT_EQ(host.invoke("plugin:updater|check"), no_feed) << "through the host's own default";
  }
  auto env = home.environment();
  // The variable alone, with no --update-endpoint switch, is enough for the check to read this
  // feed.
  env[kUpdateEndpointVariable] = server_.feed_url();
  DevHost host(
      env, {"--update-pubkey", key_.public_file.string(), "--update-target", program_.string()});
  EXPECT_EQ(host.invoke("plugin:updater|check")["ok"]["version"], "0.4.0");
}

TEST_F(UpdaterInstall, DevHostRejectsATamperedPackage) {
  TempHome home;
  DevHost host(home.environment(), update_switches(server_, key_, program_));
  // The package is replaced after signing, so its signature no longer matches.
  server_.set_package(package_bytes('z'));
  ASSERT_TRUE(host.invoke("plugin:updater|check").contains("ok"));
  EXPECT_EQ(host.invoke("plugin:updater|download_and_install"),
            (json{{"error", "署名を確認できません"}}));
  expect_untouched();
}

TEST_F(UpdaterInstall, DevHostForgetsTheOfferWhenALaterCheckFails) {
  TempHome home;
  DevHost host(home.environment(), update_switches(server_, key_, program_));
  // One signature serves the feeds of every case below.
  const std::string sig = key_.sign(signed_);
  json http_package = server_.feed_for("0.4.0", sig);
  // A copy of the valid feed whose package address for this platform is plain http.
  http_package["platforms"][std::string(update::update_platform())]["url"] =
      "http://127.0.0.1:1/desktop/cindervale";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // the answer's error text, or its beginning when it ends with ": "
  };
  const std::vector<Case> cases = {
      {"a malformed feed", [&] { server_.set_feed_text("{\"version\":"); },
       "更新情報の形式が正しくありません: JSON のオブジェクトではありません"},
      {"a package address that is not https", [&] { server_.set_feed(http_package); },
       "更新情報の形式が正しくありません: パッケージのアドレスが https ではありません"},
      {"a feed that answers an error",
       [&] {
         // kAlways keeps the fault for every request, so the install's second read of the feed
         // fails too.
         server_.rig.svc.faults().add(
             {.path = "/desktop/latest.json", .status = 503, .times = testsvc::Fault::kAlways});
       },
       "更新情報を取得できません: HTTP 503"},
      {"a feed cut off",
       [&] {
         // The cut answer's error text varies after its prefix, so only the beginning is compared.
         server_.rig.svc.faults().add(
             {.path = "/desktop/latest.json", .cut_after = 3, .times = testsvc::Fault::kAlways});
       },
       "更新情報を取得できません: "},
  };
  auto expect_error = [](const json& answer, const std::string& error) {
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const std::string text = answer["error"].get<std::string>();
    // An expected text ending in ": " is a prefix: rfind(error, 0) == 0 holds only when the answer
    // starts with it.
    if (error.ends_with(": "))
      EXPECT_EQ(text.rfind(error, 0), 0u) << text;
    else
      EXPECT_EQ(text, error);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from no faults and a valid feed, and a check that succeeds, so there is an
    // offer to forget.
    server_.rig.svc.faults().clear();
    server_.set_feed(server_.feed_for("0.4.0", sig));
    ASSERT_EQ(host.invoke("plugin:updater|check")["ok"]["version"], "0.4.0");
    c.arrange();
    expect_error(host.invoke("plugin:updater|check"), c.error);
    // The install reads the feed again, and fails as the check did.
    expect_error(host.invoke("plugin:updater|download_and_install"), c.error);
    expect_untouched();
  }
  // No case may fetch the package, whatever failed.
  EXPECT_TRUE(server_.rig.svc.log().requests_to("/desktop/cindervale").empty());
}

TEST_F(UpdaterInstall, DevHostRemovesWhatKilledInstallsLeftBesideTheTarget) {
  // The target's folder, where an install's temporary files are placed.
  const fs::path bin = program_.parent_path();
  const std::string dead = std::to_string(test::dead_pid());
  // A temporary name of the target's, with a process id and 16 hex digits. Its process is dead, so
  // this file must go.
  const std::string stale = ".cindervale.tmp-" + dead + "-00000000000000aa";
  const std::string live = ".cindervale.tmp-1-00000000000000bb";  // process 1 runs
  // A dead process too, but another name's prefix, so it stays.
  const std::string other_file = ".other.tmp-" + dead + "-00000000000000cc";
  // A dead process's name, but a symbolic link: the link stays, and the file it points to is
  // untouched.
  const std::string link = ".cindervale.tmp-" + dead + "-00000000000000dd";
  const std::string foreign = ".cindervale.tmp-" + dead + "-00000000000000ee";
  const fs::path outside = folder_.write("outside", "not the updater's");
  for (const std::string& name : {stale, live, other_file}) folder_.write(bin / name, "half");
  fs::create_symlink(outside, bin / link);
  std::vector<std::string> kept = {"cindervale", live, other_file, link};
  // Only as root can a file be given to another owner. That file must then stay.
  if (geteuid() == 0) {  // a file of another user stays
    folder_.write(bin / foreign, "theirs");
    ASSERT_EQ(chown((bin / foreign).c_str(), 65534, 65534), 0);
    kept.push_back(foreign);
  }
  std::sort(kept.begin(), kept.end());

  TempHome home;
  DevHost host(home.environment(), update_switches(server_, key_, program_));
  // The cleanup runs after the host starts and not before its constructor returns, so the test
  // polls.
  EXPECT_TRUE(eventually([&] { return !fs::exists(bin / stale); })) << "never removed";
  EXPECT_EQ(file_names(bin), kept);
  EXPECT_EQ(folder_.read(outside), "not the updater's");
  EXPECT_EQ(folder_.read(program_), "the running program");
}

TEST_F(UpdaterInstall, AFolderTheUserCannotWriteNamesThePackageManager) {
  // Tests run as root: the host runs as nobody, its program in a folder of root's.
  if (geteuid() != 0) GTEST_SKIP() << "starting the host as another user needs root";
  TempFolder shared("cv-nobody");
  fs::permissions(shared.root(), fs::perms(0755));
  // A readable copy of the service's CA for the other user; SSL_CERT_FILE below points the host at
  // it.
  const fs::path ca = shared.write("ca.pem", *folder_.read(server_.rig.svc.ca_file()));
  const fs::path pubkey = shared.write("release.pub", key_.public_text());
  fs::permissions(ca, fs::perms(0644));
  fs::permissions(pubkey, fs::perms(0644));
  // The folder and the program are left to the test's user with 0755, so the other user can read
  // them but not write there.
  const fs::path system_bin = shared.root() / "usr-bin";
  fs::create_directories(system_bin);
  fs::permissions(system_bin, fs::perms(0755));
  const fs::path target = shared.write("usr-bin/cindervale", "the running program");
  fs::permissions(target, fs::perms(0755));
  const fs::path home = shared.root() / "home";
  fs::create_directories(home);
  // The home is given to the other user so that the host can write its own files.
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);

  auto env = home_environment(home);
  env["SSL_CERT_FILE"] = ca.string();
  std::vector<std::string> switches = {"--update-endpoint", server_.feed_url(), "--update-pubkey",
                                       pubkey.string(),     "--update-target",  target.string()};
  // setpriv switches the user and group and drops the supplementary groups before running the host
  // program.
  DevHost host(
      env, switches,
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", DevHost::program_path()});
  ASSERT_TRUE(host.invoke("plugin:updater|check").contains("ok"));
  json answer = host.invoke("plugin:updater|download_and_install");
  // The refusal names the folder that cannot be written.
  EXPECT_EQ(
      answer,
      (json{{"error", system_bin.string() +
                          " に書き込めないため、ここでは更新できません。システムにインストール"
                          "されたプログラムの更新は、システムのパッケージマネージャーから"
                          "行ってください"}}));
  EXPECT_EQ(shared.read(target), "the running program");
  // No temporary file was left beside the program.
  EXPECT_EQ(file_names(system_bin), std::vector<std::string>{"cindervale"});
  EXPECT_TRUE(server_.rig.svc.log().requests_to("/desktop/cindervale").empty());  // not fetched
}

}  // namespace
}  // namespace cv::test
