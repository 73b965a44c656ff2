// The settings commands through the development host, as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/devhost.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const kBuiltin =
    R"({"serverUrl":"https://cindervale.jp","token":"","cookie":"","email":"","orgId":"","userId":"","mountPoint":"G:","autoMount":false,"mountClientPath":"","minimizeToTray":true,"downloadDir":"","askDownloadDir":false})";

TEST(DevHostSettings, GetSaveAndDownloadFolderAsThePageSeesThem) {
  TempHome home;
  DevHost host(home.environment());
  EXPECT_EQ(host.invoke("settings_get"), (json{{"ok", parse_json(kBuiltin)}}));

  json saved = host.invoke("settings_save", json{{"settings",
                                                  {{"serverUrl", "https://files.example"},
                                                   {"token", "dropped"},
                                                   {"minimizeToTray", false},
                                                   {"downloadDir", "/tmp/dl"}}}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"]["serverUrl"], "https://files.example");
  EXPECT_EQ(saved["ok"]["token"], "");  // the stored credential is kept, not the argument's
  EXPECT_EQ(saved["ok"]["mountPoint"], "");
  EXPECT_EQ(saved["ok"]["minimizeToTray"], false);
  EXPECT_EQ(host.invoke("settings_get"), saved);

  auto file = home.config() / "jp.qelt.tolvane.desktop" / "settings.json";
  std::string text = read_file(file);
  EXPECT_EQ(text.rfind("{\n  \"serverUrl\": \"https://files.example\",\n", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');

  EXPECT_EQ(host.invoke("default_download_dir"),
            (json{{"ok", (home.root() / "Downloads").string()}}));
}

TEST(DevHostSettings, SaveRefusesWhatIsNotARecord) {
  TempHome home;
  DevHost host(home.environment());
  EXPECT_EQ(host.invoke("settings_save", json{{"settings", nullptr}}),
            (json{{"error",
                   "invalid args `settings` for command `settings_save`: invalid type: null, "
                   "expected struct Settings"}}));
  EXPECT_EQ(host.invoke("settings_save", json::object()),
            (json{{"error",
                   "invalid args `settings` for command `settings_save`: command settings_save "
                   "missing required key settings"}}));
  json wrong = host.invoke("settings_save", json{{"settings", {{"autoMount", "yes"}}}});
  ASSERT_TRUE(wrong.contains("error"));
  EXPECT_EQ(wrong["error"].get<std::string>().rfind(
                "invalid args `settings` for command `settings_save`: ", 0),
            0u);
  EXPECT_FALSE(
      std::filesystem::exists(home.config() / "jp.qelt.tolvane.desktop" / "settings.json"));

  // An empty object is a record of per-key defaults.
  json empty = host.invoke("settings_save", json{{"settings", json::object()}});
  ASSERT_TRUE(empty.contains("ok")) << empty;
  EXPECT_EQ(empty["ok"]["mountPoint"], "");
  EXPECT_EQ(empty["ok"]["minimizeToTray"], true);
}

// The arguments reach the command as the body gave them, as the window hands them on: a key
// given twice in the record is refused, not taken once.
TEST(DevHostSettings, SaveRefusesARecordWithAKeyGivenTwice) {
  TempHome home;
  DevHost host(home.environment());
  const auto file = home.config() / "jp.qelt.tolvane.desktop" / "settings.json";
  for (const char* body :
       {R"({"cmd":"settings_save","args":{"settings":{"mountPoint":"A:","mountPoint":"B:"}}})",
        R"( {"args" : {"settings": {"mountPoint":"A:", "email":"e", "mountPoint":"B:"}},)"
        R"( "cmd": "settings_save"} )"}) {
    auto [status, answer] = host.invoke_raw(body);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, (json{{"error",
                             "invalid args `settings` for command `settings_save`: duplicate "
                             "field `mountPoint`"}}))
        << body;
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  // Escapes and spacing of the arguments do not matter; the record is read from their text.
  auto [status, answer] = host.invoke_raw(
      R"({"cmd":"settings_save","args":{ "settings" : {"mount\u0050oint":"Q:","x":1,"x":2} }})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["ok"]["mountPoint"], "Q:") << answer;

  // A body that names its command or its arguments twice is not a call.
  for (const char* body : {R"({"cmd":"settings_get","cmd":"settings_get"})",
                           R"({"cmd":"settings_get","args":{},"args":{}})"})
    EXPECT_EQ(host.invoke_raw(body).first, 400) << body;
}

}  // namespace
}  // namespace cv::test
