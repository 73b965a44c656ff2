// The remote item in the running mount client's folder: the path below the folder, which never
// leaves it, and the look-up that needs a running client and an entry there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "mount/mount_client.hpp"
#include "mount/mount_client_search.hpp"
#include "mount/mount_rig.hpp"
#include "mount/mounted_path.hpp"
#include "support/service_commands.hpp"

namespace cv::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cases expect a relative path or none: an empty name, a lone slash, an empty segment (from
// "//" or a trailing "/") and any "." or ".." segment give none, while dots inside a segment and
// backslashes pass unchanged.
TEST(MountedRelativePath, DropsTheLeadingSlashAndRefusesWhatLeavesTheFolder) {
  struct Case {
    const char* remote;
    std::optional<std::string> rel;
  };
  for (const Case& c : {
           Case{"/a/b.txt", "a/b.txt"},
           Case{"a/b.txt", "a/b.txt"},
           Case{"/users/1001/写真/x y.jpg", "users/1001/写真/x y.jpg"},
           Case{"/a/.b/..c/d..", "a/.b/..c/d.."},
           Case{"/a\\..\\b", "a\\..\\b"},  // "\" is an ordinary character here
           Case{"", std::nullopt},
           Case{"/", std::nullopt},
           Case{"//etc/passwd", std::nullopt},
           Case{"/a//b", std::nullopt},
           Case{"/a/", std::nullopt},
           Case{"/a/./b", std::nullopt},
           Case{"/a/../../b", std::nullopt},
           Case{"/..", std::nullopt},
           Case{"..", std::nullopt},
           Case{"/a/.", std::nullopt},
       })
    EXPECT_EQ(mount::mounted_relative_path(c.remote), c.rel) << c.remote;
}

// SetUp skips every test when a mount client is found on the machine, so only the rig's fake
// client takes part.
class MountedPath : public ServiceCommandTest {
 protected:
  void SetUp() override {
    if (mount::find_mount_client("").has_value())
      GTEST_SKIP() << "a mount client is installed on this machine";
    state->owned.put(rig.shared_caches());  // the application sees what the rig's clock says
  }
  // Copies the current settings and changes only the mount point, so the other settings are saved
  // as they were.
  void set_mount_point(const std::string& value) {
    settings::Settings s = settings();
    s.mount_point = value;
    save(s);
  }
  // Starts the fake client; the running check is fresh afterwards.
  void start_client() {
    const fs::path client = rig.install("bin");
    auto started = mount::start_mount_client(rig.caches(), "https://files.example", "tok",
                                             "G:", client.string());
    ASSERT_TRUE(started.ok()) << started.error();
    rig.records(client);
    rig.advance(3s);
  }
  // Looks up the local path through the application, so it uses whatever mount point the settings
  // hold at the time of the call.
  std::optional<fs::path> local(const std::string& remote) {
    return mount::mounted_local_path(app(), remote);
  }

  MountRig rig{home};
};

// The file exists under the default folder for "G:", yet no client was started, so the look-up
// must give nothing.
TEST_F(MountedPath, NeedsARunningClient) {
  set_mount_point("G:");
  home.write("CINDERVALE/users/1/a.txt", "there");
  EXPECT_EQ(local("/users/1/a.txt"), std::nullopt);
}

TEST_F(MountedPath, FindsFilesAndFoldersInTheFolderOfTheMountPoint) {
  start_client();
  const fs::path elsewhere = home.root() / "elsewhere" / "drive";
  struct Case {
    std::string mount_point;
    fs::path folder;
  };
  // A drive in either case, with blanks or a trailing backslash, and an empty value all map to the
  // home's CINDERVALE folder; "~/Drive" maps under the home, and an absolute path with a trailing
  // slash maps to that path itself.
  for (const Case& c :
       {Case{"G:", home.root() / "CINDERVALE"}, Case{"  g:\\ ", home.root() / "CINDERVALE"},
        Case{"", home.root() / "CINDERVALE"}, Case{"~/Drive", home.root() / "Drive"},
        Case{elsewhere.string() + "/", elsewhere}}) {
    set_mount_point(c.mount_point);  // read again at every call
    home.write(c.folder / "users/1/写真/a b.jpg", "jpeg");
    fs::create_directories(c.folder / "users/1/empty folder");
    EXPECT_EQ(local("/users/1/写真/a b.jpg"), c.folder / "users/1/写真/a b.jpg") << c.mount_point;
    EXPECT_EQ(local("/users/1/empty folder"), c.folder / "users/1/empty folder") << c.mount_point;
    // A name with no entry on disk gives nothing, even with the client running.
    EXPECT_EQ(local("/users/1/not yet there.txt"), std::nullopt) << c.mount_point;
  }
}

TEST_F(MountedPath, NoRemoteNameLeadsOutOfTheFolder) {
  start_client();
  set_mount_point("~/Drive");
  home.write("secret.txt", "outside the folder");
  home.write("Drive/a/b.txt", "inside");
  // secret.txt exists just above the folder, yet every one of these names gives nothing.
  for (const char* remote : {"/../secret.txt", "/a/../../secret.txt", "//../secret.txt",
                             "/a/./b.txt", "/a//b.txt", "/", ""})
    EXPECT_EQ(local(remote), std::nullopt) << remote;
  // The file inside the folder is still found, so the refusals above come from the names alone,
  // not from the client or the mount point.
  EXPECT_EQ(local("/a/b.txt"), home.root() / "Drive/a/b.txt");
}

}  // namespace
}  // namespace cv::test
