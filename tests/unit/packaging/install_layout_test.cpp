// What `cmake --install` lays out under a prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/context.hpp"
#include "os/autostart.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// The prefix holds characters that Exec values must quote or escape.
TEST(InstallLayout, PutsTheProgramItsDesktopEntryAndIconsWhereDesktopsLook) {
  TempFolder folder("cv-install");
  const fs::path root = folder.root() / "two words & 100% $HOME";
  auto installed = run_tool({"cmake", "--install", CV_BINARY_DIR, "--prefix", root.string()}, 120);
  ASSERT_EQ(installed.exit_code, 0) << installed.output;

  const std::string id = build_context().identifier;
  const fs::path program = root / "bin" / "cindervale";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

  auto entry = folder.read(root / "share" / "applications" / (id + ".desktop"));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->rfind("[Desktop Entry]\n", 0), 0u) << *entry;
  // Quoted and escaped as the start-at-login entry writes it.
  EXPECT_NE(entry->find("\nExec=" + os::desktop_exec_argument(program.string()) + "\n"),
            std::string::npos)
      << *entry;
  EXPECT_NE(entry->find("\nIcon=" + id + "\n"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("\nName=CINDERVALE\n"), std::string::npos) << *entry;

  // Every size of the logo, from the panel's to the launcher's.
  for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "128x128", "256x256"}) {
    const fs::path icon = root / "share/icons/hicolor" / size / "apps" / (id + ".png");
    auto installed_icon = folder.read(icon);
    ASSERT_TRUE(installed_icon.has_value()) << icon;
    EXPECT_EQ(installed_icon,
              folder.read(fs::path(CV_SOURCE_DIR) / "icons" / (std::string(size) + ".png")))
        << icon;
  }
}

}  // namespace
}  // namespace cv::test
