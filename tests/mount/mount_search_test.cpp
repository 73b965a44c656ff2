// Where the mount client's executable is looked for, in which order, and which files are
// passed over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mount/mount_client_search.hpp"
#include "mount/mount_rig.hpp"

namespace cv {
namespace {
namespace fs = std::filesystem;
using test::Fake;

// The seven development builds below one folder, in their order.
std::vector<std::string> development_builds(const std::string& a) {
  // A root of "/" would otherwise give paths beginning with "//". Mapping it to an empty string
  // makes "/" give "/windows-client/..." with one slash.
  const std::string root = a == "/" ? "" : a;
  return {root + "/windows-client/CindervaleClient/bin/Debug/net10.0-windows/CindervaleClient",
          root + "/windows-client/CindervaleClient/bin/Release/net10.0-windows/CindervaleClient",
          root + "/windows-client/bin/fresh/CindervaleClient",
          root + "/windows-client/bin/fresh2/CindervaleClient",
          root + "/windows-client/bin/fresh3/CindervaleClient",
          root + "/windows-client/bin/fresh4/CindervaleClient",
          root + "/cindervale/client_dist/CindervaleClient"};
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// The expected order begins with the configured path (trimmed), then the "mount" subfolder of the
// program folder and the program folder itself, then the development builds above it, then two
// folders per install base. After that the same list repeats with the file name renamed, and last
// come the earlier name's own folders.
TEST(MountClientCandidates, ComeInTheirOrderWithTheEarlierNameLast) {
  const std::vector<fs::path> bases = {"/opt", "/usr/local/lib", "/h/.local/share"};
  std::vector<std::string> current = {"/c/CindervaleClient", "/x/y/z/mount/CindervaleClient",
                                      "/x/y/z/CindervaleClient"};
  // The program's folder shortened by one to four components; the root stays the root.
  for (const char* above : {"/x/y", "/x", "/", "/"})
    for (auto& p : development_builds(above)) current.push_back(p);
  // The same three bases that are passed in below, each giving a folder named after the client and
  // one under Programs.
  for (const char* base : {"/opt", "/usr/local/lib", "/h/.local/share"}) {
    current.push_back(std::string(base) + "/CindervaleClient/CindervaleClient");
    current.push_back(std::string(base) + "/Programs/CindervaleClient/CindervaleClient");
  }
  std::vector<std::string> expected = current;
  for (std::string p : current) {
    // 16 is the length of "CindervaleClient". rfind lands in the file name, so
    // "/opt/CindervaleClient/CindervaleClient" becomes "/opt/CindervaleClient/TolvaneClient" and
    // the folder keeps its name.
    p.replace(p.rfind("CindervaleClient"), 16, "TolvaneClient");
    expected.push_back(p);
  }
  // The earlier name's own folders come only after every renamed current candidate.
  for (const char* base : {"/opt", "/usr/local/lib", "/h/.local/share"}) {
    expected.push_back(std::string(base) + "/TolvaneClient/TolvaneClient");
    expected.push_back(std::string(base) + "/Programs/TolvaneClient/TolvaneClient");
  }
  // The configured value carries leading blanks and a newline, which must be trimmed so that it
  // yields "/c/CindervaleClient".
  EXPECT_EQ(
      texts(mount::mount_client_candidates(" \t/c/CindervaleClient\n", fs::path("/x/y/z"), bases)),
      expected);
}

TEST(MountClientCandidates, LeaveOutABlankPathAndAnUnknownProgramFolder) {
  // A blank configured path adds nothing and an unknown program folder adds nothing, so only the
  // base entries remain, first with the current file name and then renamed.
  EXPECT_EQ(texts(mount::mount_client_candidates("  ", std::nullopt, {"/opt"})),
            (std::vector<std::string>{
                "/opt/CindervaleClient/CindervaleClient",
                "/opt/Programs/CindervaleClient/CindervaleClient",
                "/opt/CindervaleClient/TolvaneClient",  // only the file name changes
                "/opt/Programs/CindervaleClient/TolvaneClient",
                "/opt/TolvaneClient/TolvaneClient",
                "/opt/Programs/TolvaneClient/TolvaneClient",
            }));
}

TEST(MountClientCandidates, ChangeEveryOccurrenceOfTheNameInTheFileNameOnly) {
  // The folder named CindervaleClient is left alone, while both occurrences in the file name
  // change.
  auto list = mount::mount_client_candidates("/CindervaleClient/CindervaleClient-CindervaleClient",
                                             std::nullopt, {});
  EXPECT_EQ(texts(list),
            (std::vector<std::string>{"/CindervaleClient/CindervaleClient-CindervaleClient",
                                      "/CindervaleClient/TolvaneClient-TolvaneClient"}));
  // A file name without it gives the same path again.
  EXPECT_EQ(texts(mount::mount_client_candidates("/c/client", std::nullopt, {})),
            (std::vector<std::string>{"/c/client", "/c/client"}));
}

TEST(MountClientInstallBases, AreOptUsrLocalLibAndTheDataFolder) {
  test::TempHome home;
  // TempHome sets HOME and the data folder, so the third base is the test's own data folder.
  EXPECT_EQ(mount::mount_client_install_bases(),
            (std::vector<fs::path>{"/opt", "/usr/local/lib", home.data()}));
  // A data folder value holding a byte that is not valid UTF-8 is dropped rather than used.
  home.set_env("XDG_DATA_HOME", "/data/\xff");
  EXPECT_EQ(mount::mount_client_install_bases(), (std::vector<fs::path>{"/opt", "/usr/local/lib"}));
  home.set_env("XDG_DATA_HOME", std::nullopt);
  // With neither XDG_DATA_HOME nor HOME there is no data folder, and only the two fixed bases
  // remain.
  home.set_env("HOME", std::nullopt);
  EXPECT_EQ(mount::mount_client_install_bases(), (std::vector<fs::path>{"/opt", "/usr/local/lib"}));
}

// The search on disk. None of the machine's own folders holds a client (checked first), so
// what the test puts into its home decides.
class MountClientSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any client already found on the machine would win the searches below and make their results
    // depend on the machine, so the test is skipped instead. The rig, as a member, already exists
    // at this point.
    if (mount::find_mount_client("").has_value())
      GTEST_SKIP() << "a mount client is installed on this machine: "
                   << *mount::find_mount_client("");
  }
  // The client in the data folder, the first install folder the tests can write.
  fs::path installed() const {
    // This lands at the Programs candidate of the data folder base, which is the fallback each
    // search reaches once it passes over a configured path.
    return rig.install(rig.home.data() / "Programs" / "CindervaleClient");
  }
  test::MountRig rig;
};

TEST_F(MountClientSearch, FindsNothingWithoutAClient) {
  // Both a blank configured value and one naming a path that does not exist give nothing when
  // nothing is installed.
  EXPECT_EQ(mount::find_mount_client(""), std::nullopt);
  EXPECT_EQ(mount::find_mount_client((rig.home.root() / "none").string()), std::nullopt);
}

TEST_F(MountClientSearch, TakesTheConfiguredPathFirst) {
  installed();
  const fs::path mine = rig.install("mine", Fake::Cindervale, "client");
  // The configured file wins over an installed client even under a different file name, and even
  // with blanks around it.
  EXPECT_EQ(mount::find_mount_client("  " + mine.string() + "  "), mine);
}

TEST_F(MountClientSearch, PassesOverAFolderOrAMissingFile) {
  const fs::path data = installed();
  fs::create_directories(rig.home.root() / "folder");
  // A folder and a missing file at the configured path are both skipped, and the search goes on to
  // the installed client.
  EXPECT_EQ(mount::find_mount_client((rig.home.root() / "folder").string()), data);
  EXPECT_EQ(mount::find_mount_client((rig.home.root() / "missing").string()), data);
}

TEST_F(MountClientSearch, TriesTheEarlierNameBesideTheConfiguredPathLate) {
  const fs::path configured = rig.home.root() / "c" / "CindervaleClient";
  // The configured file does not exist, but its renamed sibling c/TolvaneClient is on the list and
  // is found.
  const fs::path legacy = rig.install("c", Fake::Tolvane);
  EXPECT_EQ(mount::find_mount_client(configured.string()), legacy);
  // Every current name of the list comes before it.
  const fs::path data = installed();
  // Once a current-name client exists anywhere on the list, it wins, because all renamed
  // candidates follow the current ones.
  EXPECT_EQ(mount::find_mount_client(configured.string()), data);
}

TEST_F(MountClientSearch, FindsTheEarlierClientInItsOwnFolder) {
  const fs::path legacy = rig.install(rig.home.data() / "TolvaneClient", Fake::Tolvane);
  // Only the earlier name's own folder holds a client, and it is the last kind of candidate.
  EXPECT_EQ(mount::find_mount_client(""), legacy);
  const fs::path programs =
      rig.install(rig.home.data() / "Programs" / "CindervaleClient", Fake::Tolvane);
  // The renamed candidate in the current Programs folder comes before the earlier name's own
  // folders.
  EXPECT_EQ(mount::find_mount_client(""), programs)
      << "the earlier name in the current folders first";
}

TEST_F(MountClientSearch, FollowsALinkToTheClient) {
  const fs::path target = rig.install("real");
  fs::create_directories(rig.home.root() / "links");
  const fs::path link = rig.home.root() / "links" / "CindervaleClient";
  fs::create_symlink(target, link);
  // The answer is the link path as given, not the resolved target.
  EXPECT_EQ(mount::find_mount_client(link.string()), link);
}

// A file that someone else could replace would run with the user's token: it is passed over.
TEST_F(MountClientSearch, PassesOverFilesAndFoldersOthersCanChange) {
  const fs::path data = installed();
  const fs::path dir = rig.home.root() / "c";
  const fs::path client = rig.install("c");
  ASSERT_EQ(mount::find_mount_client(client.string()), client);

  struct Case {
    const char* what;
    mode_t file_mode;
    mode_t dir_mode;
    bool usable;
  };
  // Only the sticky cases accept a writable folder, since there others cannot replace a file they
  // do not own. A read-only file in a private folder is usable.
  for (const Case& c : {Case{"group-writable file", 0775, 0755, false},
                        Case{"world-writable file", 0757, 0755, false},
                        Case{"world-writable folder", 0755, 0777, false},
                        Case{"sticky world-writable folder", 0755, 01777, true},
                        Case{"group-writable folder", 0755, 0775, false},
                        Case{"sticky group-writable folder", 0755, 01775, true},
                        Case{"read-only file", 0500, 0700, true}}) {
    ASSERT_EQ(::chmod(client.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    EXPECT_EQ(mount::find_mount_client(client.string()), c.usable ? client : data) << c.what;
  }
  // Modes are restored so that the link check below starts from a usable client.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(client.c_str(), 0755), 0);

  // A link whose own folder others can change.
  const fs::path open_dir = rig.home.root() / "open";
  fs::create_directories(open_dir);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  // The target is usable, but the link lies in a 0777 folder without the sticky bit, so it is
  // passed over.
  fs::create_symlink(client, open_dir / "CindervaleClient");
  EXPECT_EQ(mount::find_mount_client((open_dir / "CindervaleClient").string()), data);
}

TEST_F(MountClientSearch, PassesOverFilesOfAnotherUser) {
  // chown to another owner only succeeds as root. uid 65534 is used as the other user.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const fs::path data = installed();
  const fs::path client = rig.install("c");
  const uid_t other = 65534;
  ASSERT_EQ(::chown(client.c_str(), other, other), 0);
  EXPECT_EQ(mount::find_mount_client(client.string()), data) << "file of another user";
  // Each case is undone before the next, so that only one owner is foreign at a time.
  ASSERT_EQ(::chown(client.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(client.parent_path().c_str(), other, other), 0);
  EXPECT_EQ(mount::find_mount_client(client.string()), data) << "folder of another user";
  ASSERT_EQ(::chown(client.parent_path().c_str(), 0, 0), 0);
  // The test runs as root, so a root-owned file and folder count as the user's own.
  EXPECT_EQ(mount::find_mount_client(client.string()), client) << "root's own";
}

// In a sticky folder anyone can leave a link at the configured path: only the user's and root's
// own links are followed, wherever they lie, as the kernel's protected_symlinks rule would.
TEST_F(MountClientSearch, PassesOverAnotherUsersLink) {
  // lchown on a link owned by another uid needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const fs::path data = installed();
  const fs::path client = rig.install("c");
  const uid_t other = 65534;
  const fs::path sticky = rig.home.root() / "shared";
  const fs::path own = rig.home.root() / "own";
  for (const fs::path& dir : {sticky, own}) fs::create_directories(dir);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  struct Case {
    const char* what;
    fs::path link;
    uid_t owner;
    bool usable;
  };
  for (const Case& c :
       {Case{"root's link in a sticky folder", sticky / "CindervaleClient", 0, true},
        Case{"another user's link in a sticky folder", sticky / "CindervaleClient", other, false},
        Case{"another user's link in root's folder", own / "CindervaleClient", other, false},
        Case{"another user's link on the way", own / "via", other, false}}) {
    // The first two cases share one path, so the previous case's link is removed before a new one
    // is made.
    fs::remove(c.link);
    fs::create_symlink(client, c.link);
    // lchown changes the owner of the link itself, not of its target.
    ASSERT_EQ(::lchown(c.link.c_str(), c.owner, c.owner), 0);
    EXPECT_EQ(mount::find_mount_client(c.link.string()), c.usable ? c.link : data) << c.what;
  }
  // A link of root's that leads through another user's link.
  fs::create_symlink(own / "via", own / "CindervaleClient2");
  // This relies on the last case leaving own/via owned by the other uid; following it, even from
  // root's link, leads to the fallback.
  EXPECT_EQ(mount::find_mount_client((own / "CindervaleClient2").string()), data);
}

// Whoever can change a folder higher up can swap the whole folder below it: every folder from
// the file up to /, and every folder that holds a link on the way, counts.
TEST_F(MountClientSearch, PassesOverAClientBelowAFolderOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const fs::path data = installed();
  const fs::path up = rig.home.root() / "up";
  const fs::path client = rig.install(up / "a" / "b");
  const fs::path links = rig.home.root() / "links";
  fs::create_directories(links);
  fs::create_symlink(client, links / "CindervaleClient");
  // A link below the folder that points back to the client.
  fs::create_symlink(links / "CindervaleClient", up / "a" / "link");
  const fs::path link_below = up / "a" / "link";
  const fs::path relative_link = links / "relative";
  // This relative link resolves from the links folder, through up, to the client.
  fs::create_symlink("../up/a/b/CindervaleClient", relative_link);

  const uid_t other = 65534;
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool usable;
  };
  // The owner, group and mode apply to the folder up, which is two levels above the file. Each
  // case checks four ways of reaching the file: the file itself, an absolute link, a relative
  // link, and a link lying below up.
  for (const Case& c :
       {Case{"root's own", 0, 0, 0755, true}, Case{"another user's", other, other, 0755, false},
        Case{"another user's, sticky", other, other, 01777, false},
        Case{"group-writable", 0, other, 0775, false}, Case{"world-writable", 0, 0, 0777, false},
        Case{"sticky world-writable", 0, 0, 01777, true},
        Case{"sticky group-writable", 0, other, 01775, true}}) {
    // The owner is set before the mode because chown may clear a sticky or set-id bit. Setting the
    // mode afterwards makes the mode stick.
    ASSERT_EQ(::chown(up.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(up.c_str(), c.mode), 0);
    const fs::path expected = c.usable ? client : data;
    EXPECT_EQ(mount::find_mount_client(client.string()), expected) << c.what << ": the file";
    EXPECT_EQ(mount::find_mount_client((links / "CindervaleClient").string()),
              c.usable ? links / "CindervaleClient" : data)
        << c.what << ": a link to the file from a folder of root's";
    EXPECT_EQ(mount::find_mount_client(relative_link.string()), c.usable ? relative_link : data)
        << c.what << ": a relative link through the folder";
    // This link lies below up and leads out to links and back in, so up counts on both legs.
    EXPECT_EQ(mount::find_mount_client(link_below.string()), c.usable ? link_below : data)
        << c.what << ": a link that lies below the folder";
  }
  // The folder is restored so that later checks and the rig's cleanup start from root's own 0755
  // folder.
  ASSERT_EQ(::chown(up.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(up.c_str(), 0755), 0);

  // A folder higher up than the one that holds the link, while the file lies elsewhere.
  const fs::path open_up = rig.home.root() / "open";
  fs::create_directories(open_up / "sub");
  fs::create_symlink(client, open_up / "sub" / "CindervaleClient");
  // Only the folder above sub is open. The file itself lies below the root-owned folder up, yet
  // the link's path through open still makes it unusable.
  ASSERT_EQ(::chmod(open_up.c_str(), 0777), 0);
  EXPECT_EQ(mount::find_mount_client((open_up / "sub" / "CindervaleClient").string()), data);
  // The working folder's own folders count for a relative path.
  const fs::path cwd = fs::current_path();
  // A relative configured path is taken from the working folder, so the working folder's own
  // parents count.
  fs::current_path(open_up);
  EXPECT_EQ(mount::find_mount_client("sub/CindervaleClient"), data);
  fs::current_path(rig.home.root());
  // From the home root the same kind of path passes, and the answer keeps the relative form as
  // given.
  EXPECT_EQ(mount::find_mount_client("up/a/b/CindervaleClient"), "up/a/b/CindervaleClient");
  // The working folder is process-wide state, so it is set back to keep later tests unaffected.
  fs::current_path(cwd);
}

}  // namespace
}  // namespace cv
