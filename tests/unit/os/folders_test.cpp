// The user's folders from the environment, the XDG user-dirs file and folder creation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "os/folders.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;

// The variables are read again at each call: changing XDG_CONFIG_HOME after the first lookup
// changes the next answer.
TEST(Folders, FollowTheXdgVariablesAtEachCall) {
  test::TempHome home;
  EXPECT_EQ(os::roaming_dir().value(), home.config());
  EXPECT_EQ(os::local_data_dir().value(), home.data());
  EXPECT_EQ(os::cache_dir().value(), home.cache());

  home.set_env("XDG_CONFIG_HOME", "/elsewhere/config");
  EXPECT_EQ(os::roaming_dir().value(), fs::path("/elsewhere/config"));
}

struct BaseCase {
  const char* name;
  std::optional<std::string> xdg_value;  // nullopt: unset
  const char* expected_below_home;       // the answer below HOME; nullptr: the XDG value itself
};

class XdgBaseFolders : public ::testing::TestWithParam<BaseCase> {};

TEST_P(XdgBaseFolders, UseTheVariableOnlyWhenAbsolute) {
  const auto& c = GetParam();
  test::TempHome home;
  // Pairs each variable with the function that reads it and its fallback below the home, so every
  // BaseCase is checked against all three.
  struct Kind {
    const char* variable;
    Result<fs::path> (*folder)();
    const char* fallback;
  };
  for (const Kind& k : {Kind{"XDG_CONFIG_HOME", os::roaming_dir, ".config"},
                        Kind{"XDG_DATA_HOME", os::local_data_dir, ".local/share"},
                        Kind{"XDG_CACHE_HOME", os::cache_dir, ".cache"}}) {
    home.set_env(k.variable, c.xdg_value);
    auto got = k.folder();
    ASSERT_TRUE(got.ok()) << k.variable;
    // Any non-null expected_below_home, even "", selects the fallback below the home. Only nullptr
    // expects the variable's own value.
    EXPECT_EQ(*got, c.expected_below_home ? home.root() / k.fallback : fs::path(*c.xdg_value))
        << k.variable;
  }
}

// An unset, empty or relative variable each falls back below the home; only an absolute value is
// used as it is.
INSTANTIATE_TEST_SUITE_P(Values, XdgBaseFolders,
                         ::testing::Values(BaseCase{"Unset", std::nullopt, ""},
                                           BaseCase{"Empty", "", ""},
                                           BaseCase{"Relative", "relative/dir", ""},
                                           BaseCase{"Absolute", "/abs/dir", nullptr}),
                         [](const auto& info) { return info.param.name; });

// Without HOME, a folder still resolves when its XDG variable is absolute. A folder that needs
// HOME fails with an error text, and there is no downloads folder.
TEST(Folders, WithoutHomeOnlyAbsoluteXdgValuesAnswer) {
  test::TempHome home;
  home.set_env("HOME", std::nullopt);
  home.set_env("XDG_CONFIG_HOME", std::nullopt);
  home.set_env("XDG_DATA_HOME", "/abs/data");
  EXPECT_EQ(os::roaming_dir().error(), "環境変数 HOME が設定されていません");
  EXPECT_EQ(os::local_data_dir().value(), fs::path("/abs/data"));
  EXPECT_FALSE(os::downloads_dir().has_value());

  // A relative HOME is refused as well, with its own error text.
  home.set_env("HOME", "not/absolute");
  EXPECT_EQ(os::roaming_dir().error(), "環境変数 HOME が絶対パスではありません");
}

struct UserDirsCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no user-dirs file
  const char* expected;             // "$HOME" is replaced by the home; nullptr: none
};

class XdgDownloadDir : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(XdgDownloadDir, ReadsTheUserDirsFileAsTheShellWould) {
  const auto& c = GetParam();
  test::TempHome home;
  // The user-dirs file is looked for in the config folder and written only when the case has one.
  if (c.file) home.write(home.config() / "user-dirs.dirs", *c.file);
  auto got = os::xdg_download_dir();
  // With no usable download entry, xdg_download_dir gives nothing and downloads_dir falls back to
  // Downloads below the home.
  if (!c.expected) {
    EXPECT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(os::downloads_dir().value(), home.root() / "Downloads");
    return;
  }
  const std::string want = home.expand(c.expected);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->string(), want);
  EXPECT_EQ(os::downloads_dir().value(), fs::path(want));
}

INSTANTIATE_TEST_SUITE_P(
    Files, XdgDownloadDir,
    ::testing::Values(
        UserDirsCase{"NoFile", std::nullopt, nullptr},
        UserDirsCase{"HomeRelative",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
                     "$HOME/Téléchargements"},
        UserDirsCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n", "/srv/downloads"},
        UserDirsCase{"HomeItselfIsDisabled", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", nullptr},
        UserDirsCase{"HomeWithoutSlashIsDisabled", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", nullptr},
        UserDirsCase{"OtherKeysOnly", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", nullptr},
        UserDirsCase{"CommentedOut", "#XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", nullptr},
        UserDirsCase{"RelativeValueIgnored", "XDG_DOWNLOAD_DIR=\"dl\"\n", nullptr},
        UserDirsCase{"OtherVariableIgnored", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/dl\"\n", nullptr},
        UserDirsCase{"UnclosedQuote", "XDG_DOWNLOAD_DIR=\"$HOME/dl\n", nullptr},
        UserDirsCase{"Unquoted", "XDG_DOWNLOAD_DIR=$HOME/dl\n", nullptr},
        UserDirsCase{"BlanksAroundEquals", "  XDG_DOWNLOAD_DIR = \"$HOME/dl\"  # mine\n",
                     "$HOME/dl"},
        UserDirsCase{"Escapes", "XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\$c\\\\d\\e\"\n",
                     "$HOME/a \"b\" $c\\d\\e"},
        UserDirsCase{"LastOneWins",
                     "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n",
                     "$HOME/second"},
        UserDirsCase{"NoFinalNewline", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"", "$HOME/dl"}),
    [](const auto& info) { return info.param.name; });

// TMPDIR is used only when it is absolute; a relative or unset value gives /tmp.
TEST(Folders, TempDirFollowsAnAbsoluteTmpdir) {
  test::TempHome home;
  home.set_env("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(os::temp_dir(), fs::path("/var/tmp/x"));
  home.set_env("TMPDIR", "rel");
  EXPECT_EQ(os::temp_dir(), fs::path("/tmp"));
  home.set_env("TMPDIR", std::nullopt);
  EXPECT_EQ(os::temp_dir(), fs::path("/tmp"));
}

TEST(Folders, CreateDirsMakesPrivateFoldersAndReportsTheSystemsCause) {
  test::TempHome home;
  fs::path deep = home.root() / "a" / "b" / "c";
  ASSERT_TRUE(os::create_dirs(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  // The created folder is private to its owner, mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(os::create_dirs(deep).ok()) << "an existing folder is fine";
  // Dot and dot-dot components and a trailing slash are accepted, and the folder they name is
  // created.
  EXPECT_TRUE(os::create_dirs(home.root() / "a/./b/../b/d/").ok());
  EXPECT_TRUE(fs::is_directory(home.root() / "a/b/d"));

  // A regular file on the path is reported with the system's own text, both when a folder is asked
  // for below the file and when it is asked for at the file itself.
  home.write("plain", "x");
  auto under_file = os::create_dirs(home.root() / "plain" / "sub");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "Not a directory");
  auto is_file = os::create_dirs(home.root() / "plain");
  ASSERT_FALSE(is_file.ok());
  EXPECT_EQ(is_file.error(), "Not a directory");
}

}  // namespace
}  // namespace cv
