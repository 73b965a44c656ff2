// The mount client's settings file: the members set on every start, the members of an existing
// file kept, its backup, the take-over of the earlier client's file, and its modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "mount/mount_client_settings.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {
namespace fs = std::filesystem;

// Keeps only the permission bits: 07777 keeps the setuid, setgid and sticky bits and drops the
// file type, so a 0600 file compares equal to 0600u. A failed stat counts as a test failure, and
// the zeroed struct then yields 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each test gets its own temporary home. Every path here comes from home.config(), the same base
// passed to write_client_settings, so the file checked is the file written.
class ClientSettingsFile : public ::testing::Test {
 protected:
  fs::path folder() const { return home.config() / "CindervaleClient"; }
  fs::path file() const { return folder() / "settings.json"; }
  fs::path backup() const { return folder() / "settings.json.bak"; }
  // Every test writes the same three values. So kFresh is the expected text whenever no earlier
  // member survives.
  Status write() const {
    return mount::write_client_settings(home.config(),
                                        {"https://files.example", "tok-新", "/home/u/CINDERVALE"});
  }
  test::TempHome home;
};

// Shows the writer's format: members sorted by key, two-space indentation, no trailing newline,
// and the non-ASCII token kept as raw UTF-8 rather than escaped.
constexpr const char* kFresh = R"({
  "AutoMount": true,
  "MountPoint": "/home/u/CINDERVALE",
  "ServerUrl": "https://files.example",
  "Token": "tok-新",
  "TokenEnc": ""
})";

TEST_F(ClientSettingsFile, IsWrittenFreshWithTheFiveMembersOnly) {
  ASSERT_TRUE(write().ok());
  EXPECT_EQ(home.read(file()), kFresh);
  EXPECT_FALSE(fs::exists(backup())) << "nothing to back up";
  // It holds the token in the clear: only the user may read it.
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(test::file_names(folder()), (std::vector<std::string>{"settings.json"}))
      << "no temporary file is left";
}

// Old members the writer does not set keep their values, nested objects are sorted by key too, and
// arrays keep their order. The set members, AutoMount among them, are overwritten. "_x" sorts
// after "TokenEnc" and before "zeta" because '_' is 0x5F, between 'Z' (0x5A) and 'z' (0x7A).
TEST_F(ClientSettingsFile, KeepsOtherMembersInKeyOrderAndBacksUpTheOldFile) {
  const std::string old =
      "{\"Token\":\"old\",\"TokenEnc\":\"c2VjcmV0\",\"zeta\":[1,{\"b\":2,\"a\":1}],"
      "\"Cache\":{\"Size\":10},\"AutoMount\":false,\"LogLevel\":\"debug\",\"_x\":null}";
  home.write(file(), old);
  ::chmod(file().c_str(), 0644);
  ASSERT_TRUE(write().ok());
  EXPECT_EQ(home.read(file()), R"({
  "AutoMount": true,
  "Cache": {
    "Size": 10
  },
  "LogLevel": "debug",
  "MountPoint": "/home/u/CINDERVALE",
  "ServerUrl": "https://files.example",
  "Token": "tok-新",
  "TokenEnc": "",
  "_x": null,
  "zeta": [
    1,
    {
      "a": 1,
      "b": 2
    }
  ]
})");
  EXPECT_EQ(home.read(backup()), old) << "a byte copy of the file as it was";
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(backup()), 0600u);

  // The next start backs up the file this one wrote.
  const std::string first = home.read(file()).value();
  // A second write with other values shows that the backup is replaced on each write and is not
  // kept from the first one.
  ASSERT_TRUE(mount::write_client_settings(home.config(), {"https://b", "t2", "/m"}).ok());
  EXPECT_EQ(home.read(backup()), first);
}

TEST_F(ClientSettingsFile, ReplacesAFileThatIsNoObjectWithoutABackup) {
  // A top-level array, text that is not JSON, a truncated object, a top-level string, an empty
  // file, and an object holding a lone 0xff byte (not valid UTF-8). Each is dropped, and no backup
  // is made of it.
  for (const char* old : {"[1,2,3]", "not json", "{\"a\":1", "\"text\"", "", "{\"a\":\"\xff\"}"}) {
    home.write(file(), old);
    // Removing any backup first means a backup from an earlier round cannot decide this round's
    // check.
    fs::remove(backup());
    ASSERT_TRUE(write().ok()) << old;
    EXPECT_EQ(home.read(file()), kFresh) << old;
    EXPECT_FALSE(fs::exists(backup())) << old;
  }
}

// The earlier client's file seeds the new one only while the new file is missing.
TEST_F(ClientSettingsFile, TakesOverTheEarlierClientsFileOnce) {
  const fs::path legacy = home.config() / "TolvaneClient" / "settings.json";
  home.write(legacy, R"({"CacheDir":"/c","Token":"older"})");
  ASSERT_TRUE(write().ok());
  auto written = parse_json(home.read(file()).value());
  EXPECT_EQ(written["CacheDir"], "/c");
  EXPECT_EQ(written["Token"], "tok-新");
  // The backup holds the earlier client's bytes even though no current file existed before this
  // write.
  EXPECT_EQ(home.read(backup()), R"({"CacheDir":"/c","Token":"older"})")
      << "the copy is the file as it was before the rewrite";
  EXPECT_EQ(home.read(legacy), R"({"CacheDir":"/c","Token":"older"})") << "left as it was";

  // Once the current file exists, the earlier one is not read again.
  home.write(legacy, R"({"Other":1})");
  ASSERT_TRUE(write().ok());
  EXPECT_FALSE(parse_json(home.read(file()).value()).contains("Other"));
}

TEST_F(ClientSettingsFile, ClosesAnOpenFolderToOthers) {
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0755);
  ASSERT_TRUE(write().ok());
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(ClientSettingsFile, TellsWhyTheFolderOrFileCannotBeWritten) {
  // A regular file where the folder belongs makes folder creation fail with ENOTDIR. The error
  // carries the system message after its prefix.
  home.write(folder(), "a file where the folder belongs");
  auto made = write();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "設定フォルダを作成できません: Not a directory");

  fs::remove(folder());
  // A folder at the file's path makes the write fail with EISDIR, reported under the second
  // prefix.
  fs::create_directories(file());  // a folder where the file belongs
  auto written = write();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "マウント設定を書き込めません: Is a directory");
}

}  // namespace
}  // namespace cv
