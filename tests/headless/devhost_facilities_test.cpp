// The development host's start-at-login and process rows, as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/devhost.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// What invoke answers for a command that succeeds with no value.
const json kOkNull = {{"ok", nullptr}};

TEST(DevHostAutostart, WritesReadsBackAndRemovesTheEntryOfItsOwnProgram) {
  TempHome home;
  // A copy of the host under blanks, so the entry's Exec line must quote it.
  const fs::path program = home.root() / "My Apps" / "cinder vale host";
  fs::create_directories(program.parent_path());
  fs::copy_file(DevHost::program_path(), program);
  // The host runs from the copy, so the entry it writes must name the copy's path.
  DevHost host(home.environment(), {}, {program.string()});
  const fs::path entry = home.config() / "autostart" / "jp.qelt.tolvane.desktop.desktop";

  EXPECT_EQ(host.invoke("plugin:autostart|is_enabled"), (json{{"ok", false}}));
  EXPECT_EQ(host.invoke("plugin:autostart|enable"), kOkNull);
  auto text = home.read(entry);
  ASSERT_TRUE(text.has_value());
  // The quoted path must fill a whole line between newlines, not just appear somewhere in the
  // text.
  EXPECT_NE(text->find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nName=CINDERVALE\n"), std::string::npos) << *text;
  EXPECT_EQ(host.invoke("plugin:autostart|is_enabled"), (json{{"ok", true}}));

  // An entry that starts another program is not this program's.
  home.write(entry, "[Desktop Entry]\nType=Application\nName=CINDERVALE\nExec=/usr/bin/other\n");
  // An entry at the same path whose Exec names another program reads as disabled.
  EXPECT_EQ(host.invoke("plugin:autostart|is_enabled"), (json{{"ok", false}}));

  // Enabling again gives disable an entry of this program to remove.
  EXPECT_EQ(host.invoke("plugin:autostart|enable"), kOkNull);
  EXPECT_EQ(host.invoke("plugin:autostart|disable"), kOkNull);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(host.invoke("plugin:autostart|is_enabled"), (json{{"ok", false}}));
  EXPECT_EQ(host.invoke("plugin:autostart|disable"), kOkNull);  // nothing to remove
}

TEST(DevHostAutostart, ReportsAnEntryThatCannotBeWritten) {
  TempHome home;
  // A file where the autostart folder belongs makes writing the entry fail; the test requires only
  // a non-empty error, not its wording.
  home.write(home.config() / "autostart", "a file where the folder should be");
  DevHost host(home.environment());
  json answer = host.invoke("plugin:autostart|enable");
  ASSERT_TRUE(answer.contains("error")) << answer;
  EXPECT_FALSE(answer["error"].get<std::string>().empty());
}

// GET /test/process with or without the host's token.
httplib::Result process_record(const DevHost& host, bool with_token = true) {
  httplib::Client client(host.origin());
  httplib::Headers headers;
  if (with_token) headers.emplace("Authorization", "Bearer " + host.token());
  // The caller checks whether the result holds a response before reading its status.
  return client.Get("/test/process", headers);
}

TEST(DevHostProcess, RecordsRestartsAndEndsWithTheExitCode) {
  TempHome home;
  DevHost host(home.environment());
  auto empty = process_record(host);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  // Before any call, the record is an empty array.
  EXPECT_EQ(parse_json(empty->body), json::array());
  auto refused = process_record(host, false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  EXPECT_EQ(host.invoke("plugin:process|restart"), kOkNull);
  EXPECT_EQ(host.invoke("plugin:process|restart", {{"label", "main"}}), kOkNull);
  // A string code and 4294967296, one past the largest 32-bit unsigned value, get the same
  // refusal, and neither is recorded.
  EXPECT_EQ(host.invoke("plugin:process|exit", {{"code", "3"}}),
            (json{{"error", "code は整数でなければなりません"}}));
  EXPECT_EQ(host.invoke("plugin:process|exit", {{"code", 4294967296}}),
            (json{{"error", "code は整数でなければなりません"}}));
  auto record = process_record(host);
  ASSERT_TRUE(record);
  // Only the two restarts are recorded, with or without a label, and the refused exits leave
  // nothing.
  EXPECT_EQ(parse_json(record->body), (json::parse(R"([{"call":"restart"},{"call":"restart"}])")));

  // The host is still there after the restarts; an exit answers, then ends it with its code.
  EXPECT_EQ(host.invoke("plugin:process|exit", {{"code", 7}}), kOkNull);
  // `wait_exit` gives the host's exit code, here the 7 passed to exit.
  EXPECT_EQ(host.wait_exit(), 7);
}

TEST(DevHostProcess, AnExitWithoutACodeEndsWithZero) {
  TempHome home;
  DevHost host(home.environment());
  EXPECT_EQ(host.invoke("plugin:process|exit"), kOkNull);
  // An exit without params ends the host with code 0.
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace cv::test
