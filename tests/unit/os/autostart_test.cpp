// Start at login: the autostart entry written, read back and removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "os/autostart.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;
// The entry's file name comes from this id: the check at 55 expects "jp.example.autostart.desktop"
// in the autostart folder.
constexpr char kId[] = "jp.example.autostart";

// Returns the value of the first Exec key that follows a newline, or an empty string when there is
// none. For "[Desktop Entry]\nExec=/a\n", at points at the newline before Exec, at + 6 skips the
// six characters of "\nExec=", and the substring runs up to the next newline, giving "/a".
std::string exec_line(const std::string& text) {
  size_t at = text.find("\nExec=");
  if (at == std::string::npos) return {};
  size_t end = text.find('\n', at + 1);
  return text.substr(at + 6, end - at - 6);
}

struct QuoteCase {
  const char* program;
  const char* exec;  // the Exec value as written in the file
};

class AutostartExec : public ::testing::TestWithParam<QuoteCase> {};

// The same program must get both the exact Exec text and a round trip: the entry reads back as
// enabled for that program and not for another path.
TEST_P(AutostartExec, IsQuotedAndNamesTheProgramAgain) {
  const auto& c = GetParam();
  test::TempHome home;
  EXPECT_EQ(exec_line(os::autostart_entry_text("App", c.program)), c.exec);

  ASSERT_TRUE(os::enable_autostart(kId, "App", c.program).ok());
  EXPECT_TRUE(os::autostart_enabled(kId, c.program));
  EXPECT_FALSE(os::autostart_enabled(kId, "/usr/bin/other"));
}

// A plain path is written as it is and a blank forces double quotes. Inside quotes, ", $ and `
// each get two backslashes in the file, and a backslash becomes four. A % is doubled even without
// quotes. The apostrophe path also has a blank, so it is quoted, and the apostrophe is kept
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, AutostartExec,
    ::testing::Values(QuoteCase{"/usr/bin/cindervale", "/usr/bin/cindervale"},
                      QuoteCase{"/opt/My Apps/cinder vale", R"("/opt/My Apps/cinder vale")"},
                      QuoteCase{R"(/opt/a"b$c`d/p)", R"("/opt/a\\"b\\$c\\`d/p")"},
                      QuoteCase{R"(/opt/back\slash/p)", R"("/opt/back\\\\slash/p")"},
                      QuoteCase{"/opt/100%/p", "/opt/100%%/p"},
                      QuoteCase{"/opt/it's here/p", R"("/opt/it's here/p")"}));

// Walks the whole life of the entry: the path, writing, the file's contents and mode, writing
// again, and removing.
TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  test::TempHome home;
  const fs::path program = "/opt/Cinder Vale/cindervale";
  auto path = os::autostart_entry_path(kId);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, home.config() / "autostart" / "jp.example.autostart.desktop");
  EXPECT_FALSE(os::autostart_enabled(kId, program));

  ASSERT_TRUE(os::enable_autostart(kId, "Cinder Vale", program).ok());
  auto text = home.read(*path);
  ASSERT_TRUE(text.has_value());
  // rfind with position 0 only matches at the start, so the file must begin with the group header.
  EXPECT_EQ(text->rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text->find("\nName=Cinder Vale\n"), std::string::npos);
  // After writing, the autostart folder must hold only the entry, so any temporary file used while
  // writing must be gone.
  EXPECT_EQ(test::file_names(path->parent_path()),
            std::vector<std::string>{"jp.example.autostart.desktop"});  // no temporary left
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(os::autostart_enabled(kId, program));

  // Enabling over an existing entry must succeed and leave it enabled.
  ASSERT_TRUE(os::enable_autostart(kId, "Cinder Vale", program).ok());  // again: replaced
  EXPECT_TRUE(os::autostart_enabled(kId, program));

  ASSERT_TRUE(os::disable_autostart(kId).ok());
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_FALSE(os::autostart_enabled(kId, program));
  EXPECT_TRUE(os::disable_autostart(kId).ok());  // nothing to remove is no error
}

// name becomes the test's name, text is written as the whole entry file, and enabled is the
// expected answer for "/opt/my app/cv".
struct EntryCase {
  const char* name;
  const char* text;
  bool enabled;
};

class AutostartRead : public ::testing::TestWithParam<EntryCase> {};

TEST_P(AutostartRead, EnabledOnlyForThisProgramAndNotHidden) {
  test::TempHome home;
  // The file is written directly, so reading is checked apart from enable_autostart.
  home.write(*os::autostart_entry_path(kId), GetParam().text);
  EXPECT_EQ(os::autostart_enabled(kId, "/opt/my app/cv"), GetParam().enabled);
}

// A quoted Exec matches even when arguments follow it. Hidden=true turns the entry off, while
// Hidden=false does not, wherever it stands. An unquoted path with a blank, an unclosed quote, an
// Exec only in another group, no Exec and an empty file all read as not enabled.
INSTANTIATE_TEST_SUITE_P(
    Entries, AutostartRead,
    ::testing::Values(
        EntryCase{"Ours", "[Desktop Entry]\nExec=\"/opt/my app/cv\"\n", true},
        EntryCase{"OursWithArguments", "[Desktop Entry]\nExec=\"/opt/my app/cv\" --hidden\n", true},
        EntryCase{"HiddenTrue", "[Desktop Entry]\nExec=\"/opt/my app/cv\"\nHidden=true\n", false},
        EntryCase{"HiddenFalse", "[Desktop Entry]\nHidden=false\nExec=\"/opt/my app/cv\"\n", true},
        EntryCase{"OtherProgram", "[Desktop Entry]\nExec=/usr/bin/cv\n", false},
        EntryCase{"UnquotedBlankSplits", "[Desktop Entry]\nExec=/opt/my app/cv\n", false},
        EntryCase{"BrokenQuotes", "[Desktop Entry]\nExec=\"/opt/my app/cv\n", false},
        EntryCase{"OtherGroupOnly", "[Desktop Action x]\nExec=\"/opt/my app/cv\"\n", false},
        EntryCase{"NoExec", "[Desktop Entry]\nName=cv\n", false}, EntryCase{"Empty", "", false}),
    [](const auto& info) { return info.param.name; });

// A folder at the entry's path reads as not enabled.
TEST(Autostart, AFolderInPlaceOfTheEntryIsNotEnabled) {
  test::TempHome home;
  fs::create_directories(*os::autostart_entry_path(kId));
  EXPECT_FALSE(os::autostart_enabled(kId, "/opt/cv"));
}

}  // namespace
}  // namespace cv
