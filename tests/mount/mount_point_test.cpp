// The setting "mountPoint" as the folder the client mounts on.
#include <gtest/gtest.h>

#include "mount/mount_point.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

struct FolderCase {
  const char* name;
  const char* value;
  const char* folder;  // "$HOME" is the test's home
};
// gtest prints a parameter through this overload in failure output and test listings, so a failing
// case shows only its name and not its three strings.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class MountFolder : public ::testing::TestWithParam<FolderCase> {};

// TempHome points HOME at a temporary folder, and expand puts that folder in place of "$HOME" in
// the expected value; for example, "~/Cloud" must map to that folder followed by /Cloud.
TEST_P(MountFolder, MapsTheSettingToAnAbsoluteFolder) {
  test::TempHome home;
  auto folder = mount::mount_folder_of(GetParam().value);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->string(), home.expand(GetParam().folder)) << GetParam().value;
}

// The last argument names each instance after its case, for example Values/MountFolder.Drive/...,
// so every case name must be unique and made only of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, MountFolder,
    ::testing::Values(
        // Blank values and the drive letters that files written on another system hold.
        FolderCase{"Empty", "", "$HOME/CINDERVALE"},
        FolderCase{"Blanks", " \t\u3000", "$HOME/CINDERVALE"},
        FolderCase{"Drive", "G:", "$HOME/CINDERVALE"},
        FolderCase{"LowerDriveWithBlanks", " g: ", "$HOME/CINDERVALE"},
        FolderCase{"LetterOnly", "Z", "$HOME/CINDERVALE"},
        FolderCase{"DriveBackslash", "G:\\", "$HOME/CINDERVALE"},
        FolderCase{"DriveSlash", "G:/", "$HOME/CINDERVALE"},
        // Anything else is a folder path.
        FolderCase{"TwoLetters", "GG:", "$HOME/GG:"},
        FolderCase{"DriveAndName", "G:x", "$HOME/G:x"}, FolderCase{"Digit", "1:", "$HOME/1:"},
        FolderCase{"Tilde", "~/Cloud", "$HOME/Cloud"}, FolderCase{"TildeOnly", "~/", "$HOME"},
        FolderCase{"Relative", "Cloud/drive/", "$HOME/Cloud/drive"},
        FolderCase{"Absolute", " /mnt/クラウド/ ", "/mnt/クラウド"},
        FolderCase{"Untidy", "/mnt/./a//b", "/mnt/a/b"}, FolderCase{"Root", "/", "/"}),
    [](const auto& info) { return std::string(info.param.name); });

// With HOME unset, only an absolute value still maps. Blank values and drive letters fall back to
// a folder below the home, so they fail in the same way as a tilde or relative path, with the same
// error text.
TEST(MountFolderWithoutHome, NeedsHomeOnlyForAFolderBelowIt) {
  test::TempHome home;
  home.set_env("HOME", std::nullopt);
  EXPECT_EQ(mount::mount_folder_of("/mnt/cloud").value(), "/mnt/cloud");
  for (const char* value : {"G:", "", "~/Cloud", "Cloud"}) {
    auto folder = mount::mount_folder_of(value);
    ASSERT_FALSE(folder.ok()) << value;
    EXPECT_EQ(folder.error(), "APPDATA を取得できません");
  }
}

// mount_folder reads the stored mount_point and expands "~/M" the same way mount_folder_of does.
TEST(MountFolderOfSettings, UsesTheMountPointAsStored) {
  test::TempHome home;
  settings::Settings s;
  s.mount_point = "~/M";
  EXPECT_EQ(mount::mount_folder(s).value(), home.root() / "M");
}

}  // namespace
}  // namespace cv
