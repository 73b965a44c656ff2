// Whole-file replacement, exclusive creation, moves that never replace, and the temporary
// files with the writer's process id that a later run removes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/atomic_file.hpp"
#include "support/dead_pid.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;

// The old content is longer than "new", so an exact match shows nothing of the old bytes is left.
// The result also has mode 0600, and the folder ends with only the target in it, so no temporary
// file remains.
TEST(AtomicFile, ReplacesTheWholeContentWithAPrivateFile) {
  test::TempHome home;
  fs::path target = home.write("dir/file.json", "old content that is longer");
  ASSERT_TRUE(os::replace_file_atomically(target, "new").ok());
  EXPECT_EQ(home.read(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::file_names(target.parent_path()), std::vector<std::string>{"file.json"});
}

TEST(AtomicFile, AWriteFailingPartWayLeavesTheOldFileAndNoTemporary) {
  test::TempHome home;
  fs::path target = home.write("dir/file.json", "old");
  Status st = [&] {
    // The size limit lives only inside this lambda, so it is lifted before the checks below read
    // the file. A 100-byte write past 8 bytes makes the write fail part way.
    test::FileSizeLimit limit(8);
    return os::replace_file_atomically(target, std::string(100, 'n'));
  }();
  ASSERT_FALSE(st.ok());
  // The error is the system's own text for a file grown past the size limit.
  EXPECT_EQ(st.error(), "File too large");
  EXPECT_EQ(home.read(target), "old");
  EXPECT_EQ(test::file_names(target.parent_path()), std::vector<std::string>{"file.json"});
}

TEST(AtomicFile, ARenameOntoAFolderFailsAndCleansUp) {
  test::TempHome home;
  // The target path is a folder that is not empty, so putting a file in its place fails.
  fs::create_directories(home.root() / "dir/file.json/inner");
  Status st = os::replace_file_atomically(home.root() / "dir/file.json", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Is a directory");
  // The temporary file made beside the target is gone after the failure: only the folder's own
  // entry is listed.
  EXPECT_EQ(test::file_names(home.root() / "dir"), std::vector<std::string>{"file.json"});
}

TEST(AtomicFile, MissingFolderIsTheSystemsError) {
  test::TempHome home;
  // The parent folder does not exist and is not created; the error is the system's text for a
  // missing path.
  Status st = os::replace_file_atomically(home.root() / "absent/file", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "No such file or directory");
}

TEST(AtomicFile, ExclusiveCreationNeverReplaces) {
  test::TempHome home;
  fs::path target = home.root() / "key";
  // Starts as true, so the false below shows the call set it.
  bool exists = true;
  ASSERT_TRUE(os::create_file_exclusively(target, "first", &exists).ok());
  EXPECT_FALSE(exists);
  // The second call fails with "File exists" and sets exists to true. It leaves "first" in place
  // and creates no temporary file.
  Status again = os::create_file_exclusively(target, "second", &exists);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(exists);
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(home.read(target), "first");
  EXPECT_EQ(test::file_names(home.root()), std::vector<std::string>{"key"});
}

TEST(AtomicFile, TemporaryFilesCarryTheProcessId) {
  test::TempHome home;
  const fs::path target = home.write("dir/file.json", "old");
  // The prefix is a dot, the target's file name and ".tmp-". The process id follows it in each
  // temporary name.
  const os::TempNaming naming = os::replacement_naming(target);
  EXPECT_EQ(naming.prefix, ".file.json.tmp-");
  auto made = os::create_temp_file(target.parent_path(), naming, 0600);
  ASSERT_TRUE(made.ok()) << made.error();
  // The temporary file is made in the target's own folder, so it can later be renamed onto the
  // target within that folder.
  EXPECT_EQ(made->second.parent_path(), target.parent_path());
  EXPECT_EQ(os::temp_file_owner(made->second.filename().string(), naming), ::getpid());
}

// A file name and the process id temp_file_owner should read from it, with 0 meaning no owner.
struct OwnerCase {
  const char* name;
  pid_t owner;
};

class TempFileOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(TempFileOwner, IsReadFromTheName) {
  EXPECT_EQ(os::temp_file_owner(GetParam().name, {".download-", ".part"}), GetParam().owner);
}

// An owner is read only when the name starts with the exact prefix, has decimal digits and then
// "-", and ends with the exact suffix. The text between "-" and the suffix may be empty. Digits
// without a following "-", a zero or negative id, a number too large for pid_t, a wrong suffix or
// a missing leading dot each give 0.
INSTANTIATE_TEST_SUITE_P(Table, TempFileOwner,
                         ::testing::Values(OwnerCase{".download-123-abc.part", 123},
                                           OwnerCase{".download-123-.part", 123},
                                           OwnerCase{".download-0123456789abcdef.part", 0},
                                           OwnerCase{".download-123.part", 0},
                                           OwnerCase{".download--1-a.part", 0},
                                           OwnerCase{".download-0-a.part", 0},
                                           OwnerCase{".download-99999999999-a.part", 0},
                                           OwnerCase{".download-123-abc.partial", 0},
                                           OwnerCase{"download-123-abc.part", 0},
                                           OwnerCase{".download-.part", 0}));

TEST(AtomicFile, RemovesOnlyTheLeftoversOfProcessesThatNoLongerRun) {
  test::TempHome home;
  const fs::path dir = home.root() / "dir";
  const os::TempNaming naming{".x.tmp-", ""};
  // dead_pid() supplies an id no running process has, so this file's owner counts as gone.
  const std::string dead = ".x.tmp-" + std::to_string(test::dead_pid()) + "-a";
  const std::string live = ".x.tmp-" + std::to_string(::getpid()) + "-a";
  const std::string init = ".x.tmp-1-a";  // a process of another user: it runs
  home.write(dir / dead, "stale");
  home.write(dir / live, "in use");
  home.write(dir / init, "in use");
  home.write(dir / "x", "the file itself");
  // A folder whose name parses to the dead owner, to show that folders are left alone.
  fs::create_directories(dir / (dead + "-folder"));
  os::remove_stale_temp_files(dir, naming);
  // Only the dead process's file is removed. The live and pid-1 files, the folder and the target
  // itself stay. The list is sorted to match the order file_names returns.
  std::vector<std::string> expected = {live, init, dead + "-folder", "x"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::file_names(dir), expected);
}

struct MoveCase {
  const char* label;
  const char* existing;  // what is at the target: "", "file", "folder", "dangling link"
  os::MoveOutcome outcome;
};

// Makes gtest print a failing case by its label rather than by the struct's raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.label; }

class MoveWithoutReplacing : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveWithoutReplacing, MovesOnlyOntoAFreeName) {
  test::TempHome home;
  const fs::path from = home.write("from", "moved");
  const fs::path to = home.root() / "to";
  const std::string existing = GetParam().existing;
  if (existing == "file") home.write(to, "there before");
  if (existing == "folder") fs::create_directories(to);
  // The link points at a path that does not exist, yet the name "to" is taken by the link itself.
  if (existing == "dangling link") fs::create_symlink(home.root() / "nowhere", to);
  std::string error;
  // Any entry at the target, whether a file, folder or dangling link, yields Taken. Only a free
  // name yields Moved.
  EXPECT_EQ(os::move_without_replacing(from, to, &error), GetParam().outcome);
  if (GetParam().outcome == os::MoveOutcome::Moved) {
    EXPECT_EQ(home.read(to), "moved");
    EXPECT_FALSE(fs::exists(from));
  } else {
    EXPECT_EQ(home.read(from), "moved");
    if (existing == "file") {
      EXPECT_EQ(home.read(to), "there before");
    }
    if (existing == "dangling link") {
      EXPECT_TRUE(fs::is_symlink(to));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MoveWithoutReplacing,
                         ::testing::Values(MoveCase{"Free", "", os::MoveOutcome::Moved},
                                           MoveCase{"File", "file", os::MoveOutcome::Taken},
                                           MoveCase{"Folder", "folder", os::MoveOutcome::Taken},
                                           MoveCase{"DanglingLink", "dangling link",
                                                    os::MoveOutcome::Taken}),
                         [](const auto& info) { return std::string(info.param.label); });

// A missing target folder is Failed, not Taken. The system's error text is written through the
// error pointer.
TEST(AtomicFile, AMoveIntoAMissingFolderFailsWithTheSystemsText) {
  test::TempHome home;
  const fs::path from = home.write("from", "x");
  std::string error;
  EXPECT_EQ(os::move_without_replacing(from, home.root() / "absent" / "to", &error),
            os::MoveOutcome::Failed);
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
}  // namespace cv
