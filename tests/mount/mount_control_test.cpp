// Start, stop, running check and status of the mount client, against fake clients that record
// how they were started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mount/mount_client.hpp"
#include "mount/mount_client_processes.hpp"
#include "mount/mount_client_search.hpp"
#include "mount/mount_rig.hpp"

// The test process's environment, passed on to the programs it spawns.
extern char** environ;

namespace cv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Fake;

class MountControl : public ::testing::Test {
 protected:
  // stop_mount_client would reach a client found by the search with an empty path, so the tests
  // skip when one is installed.
  void SetUp() override {
    if (mount::find_mount_client("").has_value())
      GTEST_SKIP() << "a mount client is installed on this machine";
  }
  // Starts through the rig's caches with a fixed server URL. The token and mount point default to
  // values most tests keep.
  Result<std::string> start(const fs::path& client, std::string token = "tok",
                            std::string mount_point = "G:") {
    return mount::start_mount_client(rig.caches(), "https://files.example", token, mount_point,
                                     client.string());
  }
  fs::path client_settings() const {
    return rig.home.config() / "CindervaleClient" / "settings.json";
  }
  test::MountRig rig;
};

TEST_F(MountControl, StartsTheClientWithItsSettingsFileWritten) {
  const fs::path client = rig.install("bin");
  // A mount point of two spaces counts as blank. The answer and the file both name CINDERVALE
  // under the temporary home.
  auto started = start(client, "tok-1", "  ");
  ASSERT_TRUE(started.ok()) << started.error();
  // A blank mount point is the default folder, named so in the answer and the file.
  const std::string folder = (rig.home.root() / "CINDERVALE").string();
  EXPECT_EQ(*started, "マウントを開始しました（" + folder + " / CindervaleClient）");

  auto records = rig.records(client);
  ASSERT_EQ(records.size(), 1u);
  const json& r = records[0];
  // argv holds only the client's path. The client runs in the test's own cwd, reads /dev/null as
  // standard input, and gets no descriptor above 2.
  EXPECT_EQ(r["argv"], json::array({client.string()})) << "no arguments";
  EXPECT_EQ(r["cwd"], fs::current_path().string());
  EXPECT_EQ(r["stdin"], "/dev/null");
  EXPECT_EQ(r["fds"], json::array()) << "no descriptor of the program leaks into the client";
  // HOME and XDG_CONFIG_HOME come from the rig's home, so the client looks up the settings file
  // that start just wrote.
  EXPECT_EQ(r["env"]["HOME"], rig.home.root().string());
  EXPECT_EQ(r["env"]["XDG_CONFIG_HOME"], rig.home.config().string());
  // The client found its file complete when it started.
  auto settings = parse_json(r["settings"].get<std::string>());
  EXPECT_EQ(settings, json::parse(R"({"AutoMount":true,"MountPoint":")" + folder +
                                  R"(","ServerUrl":"https://files.example","Token":"tok-1",)"
                                  R"("TokenEnc":""})"));
  rig.advance(3s);
  EXPECT_TRUE(mount::mount_client_running(rig.caches()));
}

TEST_F(MountControl, DoesNotStartASecondClient) {
  const fs::path client = rig.install("bin");
  ASSERT_TRUE(start(client, "first").ok());
  // Waits for the first client's record, so its start is complete before the second start is
  // tried.
  rig.records(client);
  // At once, from the start's record, and later from a fresh check.
  for (auto wait : {0s, 4s}) {
    rig.advance(wait);
    auto again = start(client, "second");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, "既に動作中です（" + client.string() + "）");
  }
  EXPECT_NE(rig.home.read(client_settings())->find("\"first\""), std::string::npos)
      << "the settings file is left as it was";
  // Gives any second client time to write its record before the count of one is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig.read_records(client).size(), 1u);
}

// The start fails before anything is written: afterwards even the settings folder is absent.
TEST_F(MountControl, ReportsAMissingClientAndWritesNothing) {
  auto started = start(rig.home.root() / "none");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(
      started.error(),
      "マウント用クライアント（CindervaleClient）が見つかりません。設定でパスを指定してください");
  EXPECT_FALSE(fs::exists(client_settings().parent_path()));
}

// With neither variable set, the settings folder has no base. An XDG_CONFIG_HOME holding a 0xff
// byte is refused too. Both give the same error, and no client starts.
TEST_F(MountControl, NeedsTheRoamingFolder) {
  const fs::path client = rig.install("bin");
  rig.home.set_env("XDG_CONFIG_HOME", std::nullopt);
  rig.home.set_env("HOME", std::nullopt);
  auto started = start(client, "tok", "/mnt/cloud");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "APPDATA を取得できません");

  rig.home.set_env("XDG_CONFIG_HOME", "/config/\xff");
  started = start(client, "tok", "/mnt/cloud");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "APPDATA を取得できません");
  EXPECT_TRUE(rig.read_records(client).empty());
}

TEST_F(MountControl, ReportsAClientThatCannotStartAndKeepsItsSettings) {
  const fs::path client = rig.install("bin");
  // Mode 0644 makes the spawn fail with EACCES after the settings file is written. The file is not
  // removed.
  ASSERT_EQ(::chmod(client.c_str(), 0644), 0);  // no one may run it
  auto started = start(client);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "クライアントを起動できません: Permission denied");
  EXPECT_TRUE(fs::exists(client_settings())) << "what earlier steps wrote stays";
}

// The program started is the file that was checked, not whatever its name names by then.
TEST_F(MountControl, StartsTheFileThatWasCheckedWhateverItsNameNamesLater) {
  const fs::path client = rig.install("bin");
  // open_mount_client returns the path it checked and an open file of it, and start_detached runs
  // that open file. Renaming the folder and putting a Tolvane fake under the old name does not
  // change what runs.
  auto found = mount::open_mount_client(client.string());
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->path, client);
  const fs::path moved = rig.home.root() / "moved";
  fs::rename(client.parent_path(), moved);
  const fs::path other = rig.install("bin", Fake::Tolvane, "CindervaleClient");

  auto started = os::start_detached(found->file, found->path);
  ASSERT_TRUE(started.ok()) << started.error();
  // The fake names its record after /proc/self/exe, which now resolves under moved. argv[0] still
  // holds the path as checked.
  auto records = rig.records(moved / "CindervaleClient");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["pid"], *started);
  EXPECT_EQ(records[0]["argv"], json::array({client.string()}));
  EXPECT_EQ(records[0]["fds"], json::array()) << "the program's descriptor stays behind";
  // The fake now at the old path never ran.
  EXPECT_TRUE(rig.read_records(other).empty());
}

// Another user's process: the folder swapper as uid and gid 65534 with no other groups,
// started through setpriv; its standard output comes back through a pipe.
class OtherUsersSwapper {
 public:
  // Runs the swapper under setpriv as uid and gid 65534 with its groups cleared. It exchanges a
  // and b for at most 30 seconds.
  OtherUsersSwapper(const fs::path& swapper, const fs::path& a, const fs::path& b) {
    int ends[2];
    // O_CLOEXEC keeps both pipe ends out of the child except the write end that dup2 places on
    // descriptor 1. If the pipe fails, pid_ stays 0 and ready() is false.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    out_.reset(ends[0]);
    os::UniqueFd write_end(ends[1]);
    std::vector<std::string> words = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        swapper.string(),   a.string(),      b.string(),      "30"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    // A failed spawn leaves pid_ at 0, which ready() and stop() treat as not running.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Stopping in the destructor ends the swapper even when an assertion leaves the test early.
  ~OtherUsersSwapper() { (void)stop(); }
  OtherUsersSwapper(const OtherUsersSwapper&) = delete;
  OtherUsersSwapper& operator=(const OtherUsersSwapper&) = delete;

  // Whether it runs and has made its first exchange attempt.
  bool ready() { return pid_ > 0 && next_line() == "ready"; }
  // Ends it; the number of exchanges that succeeded.
  long stop() {
    // The swapper prints its count after SIGTERM, so the line is read before waitpid reaps it. An
    // empty line, from no output or a closed pipe, counts as 0.
    if (pid_ <= 0) return 0;
    ::kill(pid_, SIGTERM);
    const std::string count = next_line();
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
    return count.empty() ? 0 : std::stol(count);
  }

 private:
  // Reads one byte at a time up to a newline, which it drops. It blocks until a full line arrives,
  // and returns what it has at end of file or on a read error.
  std::string next_line() {
    std::string line;
    char c;
    while (::read(out_.get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  os::UniqueFd out_;
  pid_t pid_ = 0;
};

// Another user who can change a folder above the client swaps it, again and again, with a
// folder of their own that holds a program of the same name, while the client is started:
// their program never runs as this user. A sticky folder that everyone can write keeps its
// entries to their owners: the client below it starts, and only the client runs.
TEST_F(MountControl, AnotherUserCannotSwapTheirProgramIntoTheStart) {
  // Changing owners with chown and switching users with setpriv both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const uid_t other = 65534;
  const fs::path root = rig.home.root();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);  // the other user reaches their folders
  const fs::path swapper = root / "tools" / "folder_swapper";
  fs::create_directories(swapper.parent_path());
  fs::copy_file(CV_FOLDER_SWAPPER, swapper);
  const fs::path marker = root / "other-user-ran";
  // The test takes the existence of the marker file as the sign that the other user's program ran
  // as this user.
  rig.home.set_env("CV_OTHER_USERS_MARK", marker.string());

  // Each layout sets the owner, group and mode of up, the folder above bin. others_can_swap says
  // whether uid 65534 can rename entries in it.
  struct Layout {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool others_can_swap;
  };
  // In the first three layouts, uid 65534 owns up, shares its group with group write, or can write
  // through 0777. In 01777 the sticky bit allows the rename only to the owner of the entry or of
  // up, and 65534 owns neither bin nor up, so each exchange fails.
  for (const Layout& l : {Layout{"a folder of the other user", other, other, 0755, true},
                          Layout{"a folder the other user's group can write", 0, other, 0775, true},
                          Layout{"a folder everyone can write", 0, 0, 0777, true},
                          Layout{"a sticky folder everyone can write", 0, 0, 01777, false}}) {
    SCOPED_TRACE(l.what);
    const fs::path up = root / "race" / "up";
    const fs::path client = rig.install(up / "bin");
    const fs::path theirs = up / "theirs";
    fs::create_directories(theirs);
    fs::copy_file(CV_OTHER_USERS_PROGRAM, theirs / "CindervaleClient");
    ASSERT_EQ(::chmod((theirs / "CindervaleClient").c_str(), 0755), 0);
    ASSERT_EQ(::chown((theirs / "CindervaleClient").c_str(), other, other), 0);
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    ASSERT_EQ(::chown(up.c_str(), l.owner, l.group), 0);
    ASSERT_EQ(::chmod(up.c_str(), l.mode), 0);

    // The swapper exchanges up/bin with up/theirs, where the other user's program of the same name
    // waits.
    OtherUsersSwapper swap(swapper, up / "bin", theirs);
    ASSERT_TRUE(swap.ready()) << "the other user's process runs";
    int started = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    // At most 80 attempts within 5 s, ending early once the marker appears.
    for (int i = 0; i < 80 && std::chrono::steady_clock::now() < end && !fs::exists(marker); ++i) {
      // Advancing 3 s makes the running check fresh, so a client left from the last attempt is not
      // taken as still running.
      rig.advance(3s);  // each start and stop checks afresh
      auto answer = start(client);
      // Only an answer that reports a new start counts. A refusal or an error moves on to the next
      // attempt.
      if (!answer.ok() || !answer->starts_with("マウントを開始しました")) continue;
      ++started;
      // The client's own child is started too (unless another program ran in its place).
      test::wait_until(
          [&] { return rig.read_records(client).size() >= size_t(started) || fs::exists(marker); },
          5);
      // Another 3 s, so the stop checks the processes afresh instead of using the start's record.
      rig.advance(3s);
      (void)mount::stop_mount_client(rig.caches());
    }
    const long exchanged = swap.stop();
    // A program started by the last start has its moment to leave its mark.
    test::wait_until([&] { return fs::exists(marker); }, 0.5);
    EXPECT_FALSE(fs::exists(marker))
        << "the other user's program ran as this user after " << started << " starts";
    // started must be 0, not merely the marker absent: the refusal rests on who can change up, not
    // on catching an exchange in progress.
    if (l.others_can_swap) {
      EXPECT_GT(exchanged, 0) << "the other user swapped the folders";
      EXPECT_EQ(started, 0) << "a client below a folder others can change is passed over";
    } else {
      // In the sticky folder no exchange succeeds, starts go through, and every record's argv[0]
      // is the installed client's path.
      EXPECT_EQ(exchanged, 0);
      EXPECT_GT(started, 0);
      for (const json& r : rig.read_records(client)) EXPECT_EQ(r["argv"][0], client.string());
    }
    // Each layout gets a fresh race folder and no marker, so one layout cannot see another's
    // files.
    fs::remove_all(root / "race");
    fs::remove(marker);
  }
}

TEST_F(MountControl, StopsTheClientAndWhatItStarted) {
  const fs::path client = rig.install("bin");
  ASSERT_TRUE(start(client).ok());
  auto records = rig.records(client);
  ASSERT_EQ(records.size(), 1u);
  const pid_t pid = records[0]["pid"];
  ASSERT_TRUE(records[0].contains("child"));
  const pid_t child = records[0]["child"];
  rig.advance(3s);  // past the running check of the start

  auto stopped = mount::stop_mount_client(rig.caches());
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(*stopped, "マウントを停止しました");
  EXPECT_TRUE(test::process_ended(pid));
  // The client's child may end a little after the client, so it is polled for up to 5 s.
  EXPECT_TRUE(test::wait_until([&] { return test::process_ended(child); }, 5))
      << "the client's own child is stopped with it";
}

TEST_F(MountControl, StopsOnlyTheEarlierClient) {
  // A Tolvane fake is started through the configured path, and stop_mount_client must still find
  // and stop it by its own name.
  const fs::path legacy = rig.install("old", Fake::Tolvane);
  ASSERT_TRUE(start(legacy).ok());
  auto records = rig.records(legacy);
  ASSERT_EQ(records.size(), 1u);
  rig.advance(3s);
  // No "CindervaleClient" runs: its stop fails, the earlier one's succeeds.
  EXPECT_FALSE(mount::stop_client_processes("CindervaleClient").ok());
  auto stopped = mount::stop_mount_client(rig.caches());
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(*stopped, "マウントを停止しました");
  EXPECT_TRUE(test::process_ended(records[0]["pid"]));
}

TEST_F(MountControl, KillsAClientThatIgnoresTheStopAfterItsGrace) {
  const fs::path client = rig.install("bin", Fake::Stubborn);
  ASSERT_TRUE(start(client).ok());
  auto records = rig.records(client);
  ASSERT_EQ(records.size(), 1u);
  const pid_t pid = records[0]["pid"];
  rig.advance(3s);
  const auto before = std::chrono::steady_clock::now();
  auto stopped = mount::stop_mount_client(rig.caches());
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(*stopped, "マウントを停止しました");
  EXPECT_TRUE(test::process_ended(pid));
  // The stubborn fake ignores SIGTERM, so the stop waits 3 s after the signal before killing. That
  // time is measured here from before the call.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 3s) << "SIGTERM was given its 3 s first";
}

TEST_F(MountControl, StopWhileNothingRunsSignalsNothing) {
  // With nothing running, stop_mount_client still succeeds with the not-running text.
  // stop_client_processes for a name with no process is an error that names it.
  auto stopped = mount::stop_mount_client(rig.caches());
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(*stopped, "マウントは動作していません");
  auto named = mount::stop_client_processes("TolvaneClient");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error(), "プロセスが見つかりません: TolvaneClient");
}

TEST_F(MountControl, ReusesTheRunningCheckForThreeSeconds) {
  EXPECT_FALSE(mount::mount_client_running(rig.caches()));
  const fs::path client = rig.install("bin");
  ASSERT_TRUE(start(client).ok());
  auto records = rig.records(client);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(mount::mount_client_running(rig.caches()))
      << "the start is recorded, not the check before it";

  // Ended by someone else: seen once the record is 3 s old.
  for (const char* key : {"pid", "child"}) ::kill(records[0][key].get<pid_t>(), SIGKILL);
  // Both processes are killed, and the wait makes sure the client is gone before the clock moves.
  ASSERT_TRUE(test::wait_until([&] { return test::process_ended(records[0]["pid"]); }, 5));
  // At 2 s the start's record still counts and reports running. At 3 s it has expired, and a fresh
  // check finds no client.
  rig.advance(2s);
  EXPECT_TRUE(mount::mount_client_running(rig.caches()));
  rig.advance(1s);
  EXPECT_FALSE(mount::mount_client_running(rig.caches()));

  ASSERT_TRUE(start(client).ok());
  // The second start is the second record of this client.
  rig.records(client, 2);
  ASSERT_TRUE(mount::stop_mount_client(rig.caches()).ok());
  EXPECT_FALSE(mount::mount_client_running(rig.caches())) << "the stop is recorded";
  // A start that fails records nothing.
  ASSERT_EQ(::chmod(client.c_str(), 0644), 0);
  // The start fails at the spawn, after the stop, so the stop's record must stand.
  ASSERT_FALSE(start(client).ok());
  EXPECT_FALSE(mount::mount_client_running(rig.caches()));
}

// The search result for a configured path is kept for 60 s and keyed by the exact path text.
TEST_F(MountControl, StatusReusesTheSearchForOneMinutePerPath) {
  const fs::path client = rig.install("bin");
  const fs::path other = rig.install("other");
  auto status = mount::probe_mount_status(rig.caches(), client.string(), "  ");
  EXPECT_EQ(compact(status),
            R"({"running":false,"client":")" + client.string() + R"(","mountPoint":"  "})");

  // The file is removed, but the kept result still names it.
  fs::remove(client);
  EXPECT_EQ(mount::probe_mount_status(rig.caches(), client.string(), "G:")["client"],
            client.string())
      << "no second search within 60 s";
  // At 59 s the result is still younger than 60 s.
  rig.advance(59s);
  EXPECT_EQ(mount::probe_mount_status(rig.caches(), client.string(), "G:")["client"],
            client.string());
  // Another configured path is searched at once, and replaces the record.
  EXPECT_EQ(mount::probe_mount_status(rig.caches(), other.string(), "G:")["client"],
            other.string());
  // Searching other replaced the kept result, so client is searched anew, and being removed it
  // gives null.
  EXPECT_EQ(mount::probe_mount_status(rig.caches(), client.string(), "G:")["client"], nullptr);
  // The path text counts byte for byte.
  EXPECT_EQ(mount::probe_mount_status(rig.caches(), " " + other.string(), "G:")["client"],
            other.string());
  fs::remove(other);
  EXPECT_EQ(mount::probe_mount_status(rig.caches(), " " + other.string(), "G:")["client"],
            other.string());
  // At 60 s after that search the result is too old, and the removed file gives null.
  rig.advance(60s);
  EXPECT_EQ(mount::probe_mount_status(rig.caches(), " " + other.string(), "G:")["client"], nullptr);
}

// Only the executable names a client: not the command line nor the process name.
TEST(MountClientProcesses, AreKnownByTheirExecutableOnly) {
  test::TempHome home;
  pid_t pid = 0;
  char name[] = "CindervaleClient";
  char seconds[] = "30";
  char* argv[] = {name, seconds, nullptr};
  // sleep runs with argv[0] set to the client's name. list_processes still reads its executable as
  // sleep, so client_processes does not take it for a client.
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  auto all = os::list_processes();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(all.ok()) << all.error();
  auto it = std::find_if(all->begin(), all->end(), [&](const auto& p) { return p.pid == pid; });
  ASSERT_NE(it, all->end());
  EXPECT_EQ(it->executable.filename(), "sleep");
  EXPECT_EQ(it->parent, ::getpid());
  EXPECT_EQ(it->real_uid, ::getuid());
  EXPECT_TRUE(mount::client_processes({*it}, "CindervaleClient").empty());
}

TEST(MountClientProcesses, MatchTheNameWithoutAsciiCaseForTheUserOnly) {
  const uid_t me = ::getuid();
  // Builds an entry with only the fields client_processes is given here.
  auto entry = [&](pid_t pid, const char* exe, uid_t real, uid_t effective) {
    os::ProcessEntry e;
    e.pid = pid;
    e.real_uid = real;
    e.effective_uid = effective;
    e.executable = exe;
    return e;
  };
  const std::vector<os::ProcessEntry> all = {
      entry(1, "/opt/c/CindervaleClient", me, me),
      entry(2, "/x/CINDERVALECLIENT", me, me),
      entry(3, "/opt/c/CindervaleClient", me + 1, me + 1),  // another user's
      entry(4, "/opt/c/CindervaleClient", me, me + 1),      // running with another's rights
      entry(5, "/opt/c/CindervaleClient.sh", me, me),
      entry(6, "/opt/CindervaleClient/client", me, me),
      entry(7, "", me, me),  // executable unreadable
      entry(8, "/opt/c/TolvaneClient", me, me),
  };
  std::vector<pid_t> found;
  for (const auto& p : mount::client_processes(all, "CindervaleClient")) found.push_back(p.pid);
  // Only 1 and 2 match. The file name must equal the client name apart from ASCII case, the real
  // and effective uids must both be the user's, and an empty executable, a suffix or a matching
  // folder name does not count.
  EXPECT_EQ(found, (std::vector<pid_t>{1, 2}));
  // For TolvaneClient only entry 8 matches, which shows that the name given selects the client.
  ASSERT_EQ(mount::client_processes(all, "TolvaneClient").size(), 1u);
  EXPECT_EQ(mount::client_processes(all, "TolvaneClient")[0].pid, 8);
}

}  // namespace
}  // namespace cv
