// Whole-file replacement and exclusive creation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_size_limit.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;

// A short text is written over a longer one, so any old tail would show. The result must have mode
// 0600, and the folder must hold only the target, so no temporary file is left beside it.
TEST(AtomicFile, ReplacesTheWholeContentWithAPrivateFile) {
  test::TempHome home;
  fs::path target = home.write("dir/file.json", "old content that is longer");
  ASSERT_TRUE(replace_file_atomically(target, "new").ok());
  EXPECT_EQ(home.read(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::file_names(target.parent_path()), std::vector<std::string>{"file.json"});
}

// FileSizeLimit(8) makes the write fail after eight of the hundred bytes with the system's error
// text. The lambda ends the limit before the file is read back; the old content and the folder
// listing must both be unchanged.
TEST(AtomicFile, AWriteFailingPartWayLeavesTheOldFileAndNoTemporary) {
  test::TempHome home;
  fs::path target = home.write("dir/file.json", "old");
  Status st = [&] {
    test::FileSizeLimit limit(8);
    return replace_file_atomically(target, std::string(100, 'n'));
  }();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "File too large");
  EXPECT_EQ(home.read(target), "old");
  EXPECT_EQ(test::file_names(target.parent_path()), std::vector<std::string>{"file.json"});
}

// A non-empty folder stands at the target path, so the final step fails with the system's "Is a
// directory". The folder must then hold nothing but that entry.
TEST(AtomicFile, ARenameOntoAFolderFailsAndCleansUp) {
  test::TempHome home;
  fs::create_directories(home.root() / "dir/file.json/inner");
  Status st = replace_file_atomically(home.root() / "dir/file.json", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Is a directory");
  EXPECT_EQ(test::file_names(home.root() / "dir"), std::vector<std::string>{"file.json"});
}

TEST(AtomicFile, MissingFolderIsTheSystemsError) {
  test::TempHome home;
  Status st = replace_file_atomically(home.root() / "absent/file", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No such file or directory");
}

// exists starts true so that the first call is seen to clear it. The second call must fail with
// "File exists", set exists, and leave "first" in place.
TEST(AtomicFile, ExclusiveCreationNeverReplaces) {
  test::TempHome home;
  fs::path target = home.root() / "key";
  bool exists = true;
  ASSERT_TRUE(create_file_exclusively(target, "first", &exists).ok());
  EXPECT_FALSE(exists);
  Status again = create_file_exclusively(target, "second", &exists);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(exists);
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(home.read(target), "first");
  EXPECT_EQ(test::file_names(home.root()), std::vector<std::string>{"key"});
}

}  // namespace
}  // namespace cv
