// The settings store: its file, its strict reading, protected credentials, whole-file saves
// and the three settings commands through the command table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "config/context.hpp"
#include "os/secret_protect.hpp"
#include "service/session.hpp"
#include "settings/settings.hpp"
#include "support/dead_pid.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kId = "jp.qelt.tolvane.desktop";

// Each call builds a fresh AppState but shares one AppContext, built once per process.
// FolderThatCannotBeCreatedIsTheFolderError changes XDG_CONFIG_HOME after the handle exists and
// still sees the new folder, so the store must resolve its folders from the environment at each
// call rather than from the context.
AppHandle make_app() {
  static const auto context = std::make_shared<const AppContext>(build_context());
  return AppHandle(nullptr, context, std::make_shared<service::AppState>());
}

// The store's file lies under the config home, in a folder named by kId. kId also keys credential
// protection, as the unprotect_secret call in
// FileHoldsTwelveIndentedMembersWithProtectedCredentials shows.
fs::path settings_file(const test::TempHome& home) { return home.config() / kId / "settings.json"; }

// The compact text of the built-in record. A load answers it whenever the file is absent or
// rejected as a whole. It is not the same as the per-key defaults: after a save of an empty
// object, mountPoint reads as "" rather than this "G:".
const std::string kBuiltin =
    R"({"serverUrl":"https://cindervale.jp","token":"","cookie":"","email":"","orgId":"","userId":"",)"
    R"("mountPoint":"G:","autoMount":false,"mountClientPath":"","minimizeToTray":true,"downloadDir":"",)"
    R"("askDownloadDir":false})";

// A record with every member away from its default, texts that need escaping included.
settings::Settings sample_record() {
  settings::Settings s;
  s.server_url = "https://files.example.test:8443/base";
  // The quote and backslash must come out escaped in both the compact and the indented forms. The
  // "tok-" prefix lets the file test check that no plain token text was written.
  s.token = "tok-\"quoted\"\\back";
  s.cookie = "c00kie.value_+/=";
  s.email = "利用者@example.test";
  // The tab and newline must be written as \t and \n escapes, which the file-layout test looks
  // for.
  s.org_id = "org\t1";
  s.user_id = "user\n2";
  s.mount_point = "/mnt/クラウド";
  s.auto_mount = true;
  s.mount_client_path = "/opt/client/bin/client";
  s.minimize_to_tray = false;
  s.download_dir = "/home/u/ダウンロード";
  s.ask_download_dir = true;
  return s;
}

// The compact record with some members replaced.
std::string record_with(const std::string& base, const char* overrides) {
  // Parsing into ordered_json keeps the members in the order of the base text. Replacing a value
  // keeps that member's position, so the result can be compared as text with settings_to_json. The
  // contains check catches a misspelt override, which would otherwise be appended as a new member.
  // Example: with overrides {"mountPoint":"X:"}, only that one value changes in the key-defaults
  // text.
  ordered_json record = ordered_json::parse(base);
  const ordered_json changes = ordered_json::parse(overrides);
  for (const auto& [k, v] : changes.items()) {
    EXPECT_TRUE(record.contains(k)) << k;
    record[k] = v;
  }
  return compact(record);
}

// The per-key defaults are what a member missing from an otherwise valid file reads as. This is
// why FileCase compares against them rather than against kBuiltin.
std::string key_defaults_json() {
  return settings::settings_to_json(settings::settings_key_defaults(make_app()));
}

// ---- reading a file --------------------------------------------------------------------

struct FileCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  // True when the whole file must be rejected and read as kBuiltin, whatever its members hold.
  bool builtin;                        // the built-in record as a whole
  // Used only when builtin is false: these members are laid over the per-key defaults to give the
  // expected record.
  const char* overrides = "{}";        // else: the per-key defaults with these members
};

class SettingsFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFile, ReadsAsTheRecordOrTheBuiltinOne) {
  const auto& c = GetParam();
  test::TempHome home;
  // The file is written only when content is set, so the Missing case leaves the config home
  // untouched.
  if (c.content) home.write(settings_file(home), *c.content);
  std::string got = settings::settings_to_json(settings::load_settings(make_app()));
  if (c.builtin)
    EXPECT_EQ(got, kBuiltin);
  else
    EXPECT_EQ(got, record_with(key_defaults_json(), c.overrides));
}

// A record with its e-mail address, padded by an unknown member to exactly `size` bytes.
std::string record_of_size(size_t size) {
  // The head is 20 bytes and the tail 2, so size must be at least 22. For example, size 100 gives
  // 78 'p' characters. Only the unknown "pad" member grows, so the email member alone decides the
  // record read.
  const std::string head = R"({"email":"e","pad":")", tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

std::string deep_unknown_member() {
  // The 100000 opening and closing brackets balance, so only their depth can make the text fail.
  // They sit in a member the reader would otherwise ignore.
  return R"({"deep":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"email":"e"})";
}

// Missing or empty files, and any type mismatch, duplicate or syntax fault in a known key, reject
// the whole file. Unknown members are ignored, even when repeated or nested. A clear credential is
// read as it stands. A protected one that cannot be unprotected reads as empty, while the other
// members stay. The size bound is inclusive: a file of exactly kMaxSettingsFileBytes is read, and
// one byte more is refused.
INSTANTIATE_TEST_SUITE_P(
    Contents, SettingsFile,
    ::testing::Values(
        FileCase{"Missing", std::nullopt, true}, FileCase{"Empty", "", true},
        FileCase{"EmptyObject", "{}", false},
        FileCase{"WhiteSpaceAround", " \t\r\n{}\r\n\t ", false},
        FileCase{
            "AllKeys",
            R"({"serverUrl":"https://s","token":"t","cookie":"c","email":"e","orgId":"o","userId":"u",)"
            R"("mountPoint":"M:","autoMount":true,"mountClientPath":"p","minimizeToTray":false,)"
            R"("downloadDir":"d","askDownloadDir":true})",
            false,
            R"({"serverUrl":"https://s","token":"t","cookie":"c","email":"e","orgId":"o","userId":"u",)"
            R"("mountPoint":"M:","autoMount":true,"mountClientPath":"p","minimizeToTray":false,)"
            R"("downloadDir":"d","askDownloadDir":true})"},
        FileCase{"AnyOrder", R"({"askDownloadDir":true,"serverUrl":"x"})", false,
                 R"({"askDownloadDir":true,"serverUrl":"x"})"},
        FileCase{"TextForBoolean", R"({"email":"e","minimizeToTray":"false"})", true},
        FileCase{"NumberForText", R"({"serverUrl":5})", true},
        FileCase{"NullForText", R"({"email":null})", true},
        FileCase{"NullForBoolean", R"({"autoMount":null})", true},
        FileCase{"NumberForBoolean", R"({"autoMount":1})", true},
        FileCase{"ArrayForText", R"({"mountPoint":["G:"]})", true},
        FileCase{"ObjectForText", R"({"token":{"v":"t"}})", true},
        FileCase{"KeyGivenTwice", R"({"email":"a","email":"a"})", true},
        FileCase{"UnknownKeyGivenTwice", R"({"x":1,"x":[2],"email":"e"})", false,
                 R"({"email":"e"})"},
        FileCase{"ByteOrderMark", "\xEF\xBB\xBF{}", true}, FileCase{"SecondValue", "{}{}", true},
        FileCase{"TrailingCharacter", "{} x", true}, FileCase{"TrailingComma", "{},", true},
        FileCase{"Comment", "{} // note", true}, FileCase{"CommentInside", "{/* note */}", true},
        FileCase{"MemberTrailingComma", R"({"email":"e",})", true},
        FileCase{"Unterminated", R"({"email":"e")", true}, FileCase{"Array", "[]", true},
        FileCase{"Text", R"("settings")", true}, FileCase{"Null", "null", true},
        FileCase{"ExtraMembers",
                 R"({"extra":{"a":[1,{"b":null}],"c":"d"},"ServerUrl":"x","email":"e","n":1.5})",
                 false, R"({"email":"e"})"},
        // Nesting too deep is invalid JSON, wherever it is.
        FileCase{"DeepUnknownMember", deep_unknown_member(), true},
        FileCase{"ClearToken", R"({"token":"clear-token","cookie":"clear-cookie"})", false,
                 R"({"token":"clear-token","cookie":"clear-cookie"})"},
        FileCase{"UnprotectableToken", R"({"token":"secretbox;v1:AAAAAAAA","email":"e"})", false,
                 R"({"token":"","email":"e"})"},
        FileCase{"Escapes", R"({"email":"\u65e5\u672c\n\"q\"\\","orgId":"\ud83d\ude00"})", false,
                 R"({"email":"日本\n\"q\"\\","orgId":"😀"})"},
        FileCase{"InvalidUtf8InText", "{\"email\":\"\xFF\"}", true},
        FileCase{"InvalidUtf8InUnknownMember", "{\"x\":\"\xC0\xAF\",\"email\":\"e\"}", true},
        FileCase{"LoneSurrogateEscape", R"({"email":"\ud800"})", true},
        FileCase{"AtTheSizeBound", record_of_size(settings::kMaxSettingsFileBytes), false,
                 R"({"email":"e"})"},
        FileCase{"AboveTheSizeBound", record_of_size(settings::kMaxSettingsFileBytes + 1), true}),
    [](const auto& info) { return info.param.name; });

// A huge file (sparse here: it costs no disk) is refused by its length: the read neither takes
// its size in memory nor reads it at all.
TEST(SettingsFileSize, AHugeFileReadsAsTheBuiltinRecordWithoutBeingRead) {
  test::TempHome home;
  const fs::path file = home.write(settings_file(home), R"({"email":"e"})");
  // 3 << 30 is 3 GiB. The valid record stays at the start of the file, so only its length can make
  // the read fail.
  fs::resize_file(file, uint64_t{3} << 30);
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(settings::settings_to_json(settings::load_settings(make_app())), kBuiltin);
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is in KiB on Linux, so the bound is 64 MiB of peak growth. That is far below what
  // holding even part of the 3 GiB file would cost.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak KiB grew";
}

// ---- saving ----------------------------------------------------------------------------

TEST(SettingsStore, SaveThenLoadGivesTheSameRecord) {
  test::TempHome home;
  AppHandle app = make_app();
  ASSERT_TRUE(settings::save_settings(app, sample_record()).ok());
  // The whole record must survive a round trip, protected credentials and escaped texts included.
  EXPECT_EQ(settings::load_settings(app), sample_record());
  // settings_path must name the same file that the save wrote.
  EXPECT_EQ(settings::settings_path(app).value(), settings_file(home));
}

TEST(SettingsStore, FileHoldsTwelveIndentedMembersWithProtectedCredentials) {
  test::TempHome home;
  AppHandle app = make_app();
  const settings::Settings record = sample_record();
  ASSERT_TRUE(settings::save_settings(app, record).ok());
  std::string text = home.read(settings_file(home)).value();

  // ordered_json keeps the members in file order, so the key list checks the order of the write
  // and not just the set of keys.
  ordered_json parsed = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"serverUrl", "token", "cookie", "email", "orgId",
                                            "userId", "mountPoint", "autoMount", "mountClientPath",
                                            "minimizeToTray", "downloadDir", "askDownloadDir"}));
  // Exactly the two-space layout: "{", one member a line, "}" with no line break after it.
  EXPECT_EQ(text, parsed.dump(2));
  EXPECT_TRUE(text.starts_with("{\n  \"serverUrl\": \"https://files.example.test:8443/base\",\n"));
  EXPECT_NE(text.find("\n  \"autoMount\": true,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"email\": \"利用者@example.test\",\n"), std::string::npos)
      << "UTF-8 as it is";
  EXPECT_NE(text.find("\n  \"orgId\": \"org\\t1\",\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"askDownloadDir\": true\n}"));

  // Only token and cookie carry the protection marker. The other ten members are stored as plain
  // JSON values.
  for (const char* key : {"token", "cookie"}) {
    std::string stored = parsed[key].get<std::string>();
    EXPECT_TRUE(os::has_protected_marker(stored)) << key;
  }
  EXPECT_EQ(text.find("tok-"), std::string::npos);
  EXPECT_EQ(text.find("c00kie"), std::string::npos);
  // Unprotecting with kId in the same home gives back the exact token, so the protection can be
  // undone while the key file is there.
  EXPECT_EQ(os::unprotect_secret(kId, parsed["token"].get<std::string>()), record.token);
}

TEST(SettingsStore, EmptyCredentialsAreWrittenEmpty) {
  test::TempHome home;
  AppHandle app = make_app();
  // The record from default_settings has empty credentials. They are stored as "" with no marker,
  // so reading them back needs no key.
  ASSERT_TRUE(settings::save_settings(app, settings::default_settings(app)).ok());
  auto parsed = json::parse(home.read(settings_file(home)).value());
  EXPECT_EQ(parsed["token"], "");
  EXPECT_EQ(parsed["cookie"], "");
  // Saving default_settings and loading it gives kBuiltin, so default_settings is the built-in
  // record.
  EXPECT_EQ(settings::settings_to_json(settings::load_settings(app)), kBuiltin);
}

TEST(SettingsStore, AFileCopiedToAnotherHomeLosesOnlyItsCredentials) {
  std::string file;
  {
    // The first home, and the key file inside it, goes away at the end of this block. The text is
    // kept so it can be written into the second home.
    test::TempHome first;
    ASSERT_TRUE(settings::save_settings(make_app(), sample_record()).ok());
    file = first.read(settings_file(first)).value();
  }
  test::TempHome second;
  second.write(settings_file(second), file);
  settings::Settings expected = sample_record();
  expected.token.clear();
  expected.cookie.clear();
  // The second home cannot unprotect the copied token and cookie, so they read as empty. The other
  // ten members still load: a credential that cannot be unprotected does not reject the file.
  EXPECT_EQ(settings::load_settings(make_app()), expected);
}

TEST(SettingsStore, KeyStaysOutOfTheRoamingFolder) {
  test::TempHome home;
  ASSERT_TRUE(settings::save_settings(make_app(), sample_record()).ok());
  std::vector<std::string> roaming;
  // The recursive iterator lists both the identifier folder and the file inside it. Sorting makes
  // the comparison independent of directory order.
  for (const auto& e : fs::recursive_directory_iterator(home.config()))
    roaming.push_back(fs::relative(e.path(), home.config()).string());
  std::sort(roaming.begin(), roaming.end());
  EXPECT_EQ(roaming, (std::vector<std::string>{kId, std::string(kId) + "/settings.json"}));
  // The key file lives under the data home. Copying the config tree alone therefore carries no
  // key, which is what AFileCopiedToAnotherHomeLosesOnlyItsCredentials relies on.
  EXPECT_TRUE(fs::is_regular_file(home.data() / kId / "credentials.key"));
}

TEST(SettingsStore, RacingSavesLeaveOneWholeRecord) {
  test::TempHome home;
  AppHandle app = make_app();
  settings::Settings a = sample_record();
  settings::Settings b = settings::default_settings(app);
  b.token = "b-token";
  b.email = "b@example.test";
  b.download_dir = std::string(2000, 'b');  // a longer file, to widen the window of a cut write

  // The reader waits for saved_once so that it never sees the state before the first save, which
  // would read as kBuiltin and count as a bad read.
  std::atomic<bool> saved_once{false}, stop{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      if (!saved_once) continue;
      settings::Settings s = settings::load_settings(app);
      ++reads;
      // Any record other than a or b means a read saw a partly written or mixed file.
      if (!(s == a) && !(s == b)) ++bad_reads;
    }
  });
  // If an ASSERT returns early, this destructor stops and joins the reader. Destroying a joinable
  // std::thread would otherwise call std::terminate.
  struct StopReader {
    std::atomic<bool>& stop;
    std::thread& reader;
    ~StopReader() {
      stop = true;
      if (reader.joinable()) reader.join();
    }
  } stop_reader{stop, reader};
  // Each round releases both savers through one shared_future, so their writes start as close
  // together as the scheduler allows.
  for (int round = 0; round < 150; ++round) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    Status sa = ok_status(), sb = ok_status();
    std::thread ta([&] {
      start.wait();
      sa = settings::save_settings(app, a);
    });
    std::thread tb([&] {
      start.wait();
      sb = settings::save_settings(app, b);
    });
    go.set_value();
    ta.join();
    tb.join();
    saved_once = true;
    ASSERT_TRUE(sa.ok()) << sa.error();
    ASSERT_TRUE(sb.ok()) << sb.error();
    // After both saves end, the file must hold exactly one of the two records. Which one wins is
    // not fixed.
    settings::Settings now = settings::load_settings(app);
    ASSERT_TRUE(now == a || now == b)
        << "round " << round << ": " << settings::settings_to_json(now);
  }
  // The explicit join here makes the reader non-joinable, so StopReader's destructor later does
  // nothing.
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  // Each save writes through a temporary file in the same folder. Every one of them must be gone
  // once the saves return.
  EXPECT_EQ(test::file_names(settings_file(home).parent_path()),
            std::vector<std::string>{"settings.json"})
      << "no temporary file left";
}

TEST(SettingsStore, LaterSaveWins) {
  test::TempHome home;
  AppHandle app = make_app();
  settings::Settings first = sample_record();
  settings::Settings second = sample_record();
  second.mount_point = "later";
  ASSERT_TRUE(settings::save_settings(app, first).ok());
  ASSERT_TRUE(settings::save_settings(app, second).ok());
  EXPECT_EQ(settings::load_settings(app), second);
}

// XDG_CONFIG_HOME points below a regular file, so creating the folder fails with ENOTDIR. The
// store reports its folder error with the system text appended, leaves the blocking file unchanged
// and writes nothing.
TEST(SettingsStore, FolderThatCannotBeCreatedIsTheFolderError) {
  test::TempHome home;
  AppHandle app = make_app();
  home.write("plain-file", "not a folder");
  home.set_env("XDG_CONFIG_HOME", (home.root() / "plain-file" / "config").string());
  Status st = settings::save_settings(app, sample_record());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "設定フォルダを作成できません: Not a directory");
  EXPECT_EQ(home.read("plain-file"), "not a folder");
  EXPECT_EQ(settings::settings_to_json(settings::load_settings(app)), kBuiltin);
}

TEST(SettingsStore, IdentifierFolderBeingAFileIsTheFolderError) {
  test::TempHome home;
  AppHandle app = make_app();
  // The path where the identifier folder belongs is a file, so folder creation fails the same way
  // one level deeper.
  home.write(home.config() / kId, "in the way");
  Status st = settings::save_settings(app, sample_record());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "設定フォルダを作成できません: Not a directory");
  EXPECT_EQ(home.read(home.config() / kId), "in the way");
}

TEST(SettingsStore, FailedWriteLeavesThePreviousFile) {
  test::TempHome home;
  AppHandle app = make_app();
  ASSERT_TRUE(settings::save_settings(app, sample_record()).ok());
  const std::string before = home.read(settings_file(home)).value();

  settings::Settings bigger = sample_record();
  // The 4096-byte downloadDir makes the new file larger than the 1024-byte limit, while the
  // earlier, smaller file exists already.
  bigger.download_dir = std::string(4096, 'd');
  Status st = [&] {
    // The limit lives only inside the lambda, so later reads and checks run without it.
    test::FileSizeLimit limit(1024);
    return settings::save_settings(app, bigger);
  }();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "設定を保存できません: File too large");
  // The failed save must leave the previous file byte for byte and remove its temporary, so the
  // write cannot go straight into settings.json.
  EXPECT_EQ(home.read(settings_file(home)), before);
  EXPECT_EQ(settings::load_settings(app), sample_record());
  EXPECT_EQ(test::file_names(settings_file(home).parent_path()),
            std::vector<std::string>{"settings.json"});
}

// A save killed part-way leaves its temporary file; the next save removes it, and leaves the
// temporaries of processes that still run.
TEST(SettingsStore, TheNextSaveRemovesWhatAKilledSaveLeft) {
  test::TempHome home;
  AppHandle app = make_app();
  ASSERT_TRUE(settings::save_settings(app, sample_record()).ok());
  const fs::path folder = settings_file(home).parent_path();

  settings::Settings bigger = sample_record();
  bigger.download_dir = std::string(64 * 1024, 'd');
  // The child saves under a 1024-byte file-size limit. Its 64 KiB downloadDir exceeds that limit,
  // and the handler turns SIGXFSZ into SIGKILL. The child dies in the middle of its write without
  // any cleanup. _exit is reached only if the save never crosses the limit.
  const pid_t child = ::fork();
  if (child == 0) {
    // The write beyond the limit raises SIGXFSZ, and the process dies by SIGKILL mid-write.
    ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)settings::save_settings(app, bigger);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The test goes on only if the child really died by SIGKILL. Otherwise no temporary would be
  // left to check.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Temporary names are ".settings.json.tmp-", then the saving process's pid, a dash and a suffix.
  const std::string left = ".settings.json.tmp-" + std::to_string(child) + "-";
  std::vector<std::string> names = test::file_names(folder);
  // The dot-led temporary sorts before "settings.json", so it comes first in the two-name list.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_THAT(names[0], ::testing::StartsWith(left));
  EXPECT_EQ(settings::load_settings(app), sample_record());

  // The live temporary carries this running process's pid, so the next save must keep it. The dead
  // one carries a pid that no process holds, like the reaped child's.
  const std::string live = ".settings.json.tmp-" + std::to_string(::getpid()) + "-0123456789abcdef";
  const std::string dead = ".settings.json.tmp-" + std::to_string(test::dead_pid()) + "-00";
  home.write(folder / live, "a save of this process");
  home.write(folder / dead, "left by a killed run");
  settings::Settings later = sample_record();
  later.mount_point = "later";
  ASSERT_TRUE(settings::save_settings(app, later).ok());
  // The next save removes the child's temporary and the dead one, and keeps the one that belongs
  // to a living pid.
  EXPECT_EQ(test::file_names(folder), (std::vector<std::string>{live, "settings.json"}));
  EXPECT_EQ(settings::load_settings(app), later);
}

TEST(SettingsStore, SettingsFileBeingAFolderCannotBeSaved) {
  test::TempHome home;
  // A folder with contents takes the place of the file, so the final replacement fails with
  // EISDIR. The folder must survive untouched.
  fs::create_directories(settings_file(home) / "inner");
  Status st = settings::save_settings(make_app(), sample_record());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "設定を保存できません: Is a directory");
  EXPECT_TRUE(fs::is_directory(settings_file(home) / "inner"));
}

TEST(SettingsStore, NoRoamingFolder) {
  test::TempHome home;
  home.set_env("HOME", std::nullopt);
  home.set_env("XDG_CONFIG_HOME", std::nullopt);
  AppHandle app = make_app();
  // With neither variable set, no config home can be derived. settings_path fails, loading still
  // answers kBuiltin, and saving fails with the same text.
  EXPECT_EQ(settings::settings_path(app).error(),
            "設定フォルダを取得できません: 環境変数 HOME が設定されていません");
  EXPECT_EQ(settings::settings_to_json(settings::load_settings(app)), kBuiltin);
  Status st = settings::save_settings(app, sample_record());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "設定フォルダを取得できません: 環境変数 HOME が設定されていません");
}

TEST(SettingsStore, RelativeConfigHomeFallsBackToHome) {
  test::TempHome home;
  // A relative XDG_CONFIG_HOME is ignored. The path falls back to .config under HOME, and HOME is
  // the temporary root here.
  home.set_env("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(settings::settings_path(make_app()).value(),
            home.root() / ".config" / kId / "settings.json");
}

TEST(SettingsStore, CredentialsNeedTheKeyToBeSaved) {
  test::TempHome home;
  AppHandle app = make_app();
  // A key file that exists but holds unusable content makes any save of credentials fail.
  home.write(home.data() / kId / "credentials.key", "damaged");
  Status st = settings::save_settings(app, sample_record());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "設定を保存できません: 資格情報の鍵ファイルが壊れています");
  // The save fails before it writes anything, so no file exists with the credentials unprotected.
  EXPECT_FALSE(fs::exists(settings_file(home))) << "credentials are never written in the clear";
  settings::Settings no_credentials = sample_record();
  no_credentials.token.clear();
  no_credentials.cookie.clear();
  // With both credentials empty there is nothing to protect, so the same damaged key does not
  // block the save.
  EXPECT_TRUE(settings::save_settings(app, no_credentials).ok());
}

TEST(SettingsStore, CompactFormKeepsTheOrderAndEscapes) {
  settings::Settings s = sample_record();
  // The compact form keeps the fixed member order, escapes quotes, backslashes, tabs and newlines,
  // and leaves non-ASCII text as raw UTF-8.
  EXPECT_EQ(
      settings::settings_to_json(s),
      R"({"serverUrl":"https://files.example.test:8443/base","token":"tok-\"quoted\"\\back",)"
      R"("cookie":"c00kie.value_+/=","email":"利用者@example.test","orgId":"org\t1","userId":"user\n2",)"
      R"("mountPoint":"/mnt/クラウド","autoMount":true,"mountClientPath":"/opt/client/bin/client",)"
      R"("minimizeToTray":false,"downloadDir":"/home/u/ダウンロード","askDownloadDir":true})");
}

TEST(SettingsStore, KeysMatchExactly) {
  EXPECT_EQ(settings::match_settings_key("serverUrl"), settings::SettingsKey::ServerUrl);
  EXPECT_EQ(settings::match_settings_key("askDownloadDir"), settings::SettingsKey::AskDownloadDir);
  // Matching is exact: case-sensitive, with no trimming. An empty name matches no key.
  EXPECT_EQ(settings::match_settings_key("ServerUrl"), std::nullopt);
  EXPECT_EQ(settings::match_settings_key("serverUrl "), std::nullopt);
  EXPECT_EQ(settings::match_settings_key(""), std::nullopt);
}

// ---- the commands through the command table ---------------------------------------------

Result<shell::JsonText> call(AppHandle& app, const std::string& name, const std::string& args) {
  // The promise sits in a shared_ptr held by the callback. If the wait times out and this function
  // returns, a late answer still sets a live promise. The 10 s wait turns a missing answer into a
  // failure instead of a hang.
  auto done = std::make_shared<std::promise<Result<shell::JsonText>>>();
  auto future = done->get_future();
  shell::CommandCall c{name, args,
                       [done](Result<shell::JsonText> r) { done->set_value(std::move(r)); }};
  EXPECT_TRUE(app::invoke_handler(app, c)) << name;
  if (future.wait_for(10s) != std::future_status::ready) return fail("no answer from " + name);
  return future.get();
}

// A main-thread command answers before invoke_handler returns.
Result<shell::JsonText> call_on_main(AppHandle& app, const std::string& name,
                                     const std::string& args) {
  std::optional<Result<shell::JsonText>> got;
  // The callback writes into a local by reference, so the answer must arrive during
  // invoke_handler. settings_save and default_download_dir are called this way, and settings_get
  // through call.
  shell::CommandCall c{name, args, [&got](Result<shell::JsonText> r) { got = std::move(r); }};
  EXPECT_TRUE(app::invoke_handler(app, c)) << name;
  if (!got) return fail(name + " did not answer synchronously");
  return *std::move(got);
}

TEST(SettingsCommands, GetAnswersTheBuiltinRecordWithoutAFile) {
  test::TempHome home;
  AppHandle app = make_app();
  auto got = call(app, "settings_get", "{}");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->text, kBuiltin);
  // Answering settings_get must not create even the config home.
  EXPECT_FALSE(fs::exists(home.config())) << "reading writes nothing";
}

TEST(SettingsCommands, GetReadsTheFileAnewEachTime) {
  test::TempHome home;
  AppHandle app = make_app();
  home.write(settings_file(home), R"({"mountPoint":"X:"})");
  EXPECT_EQ(call(app, "settings_get", "{}")->text,
            record_with(key_defaults_json(), R"({"mountPoint":"X:"})"));
  home.write(settings_file(home), R"({"mountPoint":"Y:","minimizeToTray":"no"})");
  // The command re-reads the file on every call and caches nothing. The second file's
  // text-for-boolean member rejects it as a whole, so the answer is kBuiltin.
  EXPECT_EQ(call(app, "settings_get", "{}")->text, kBuiltin);
}

TEST(SettingsCommands, ClearTokenIsProtectedAtTheNextSave) {
  test::TempHome home;
  AppHandle app = make_app();
  home.write(settings_file(home), R"({"token":"clear-token","email":"a@b"})");
  // A clear token in the file is answered as it stands.
  EXPECT_EQ(call(app, "settings_get", "{}")->text,
            record_with(key_defaults_json(), R"({"token":"clear-token","email":"a@b"})"));

  // The save keeps the stored token and email and takes mountPoint from the arguments. It writes
  // the token protected, yet answers the record with the token in clear.
  auto saved = call_on_main(app, "settings_save", R"({"settings":{"mountPoint":"Z:"}})");
  ASSERT_TRUE(saved.ok()) << saved.error();
  std::string file = home.read(settings_file(home)).value();
  EXPECT_EQ(file.find("clear-token"), std::string::npos);
  EXPECT_TRUE(os::has_protected_marker(json::parse(file)["token"].get<std::string>()));
  const std::string expected = record_with(
      key_defaults_json(), R"({"token":"clear-token","email":"a@b","mountPoint":"Z:"})");
  EXPECT_EQ(saved->text, expected);
  EXPECT_EQ(call(app, "settings_get", "{}")->text, expected);
}

TEST(SettingsCommands, SaveKeepsTheStoredCredentialAndAccountKeys) {
  test::TempHome home;
  AppHandle app = make_app();
  ASSERT_TRUE(settings::save_settings(app, sample_record()).ok());
  // token, cookie, email, orgId and userId in the arguments are ignored, and the stored values
  // stay. The other seven members are taken from the arguments. Unknown members inside settings,
  // and extra top-level members, are dropped without error.
  auto saved = call_on_main(
      app, "settings_save",
      R"({"settings":{"serverUrl":"https://new","token":"other","cookie":"other",)"
      R"("email":"other","orgId":"other","userId":"other","mountPoint":"N:","autoMount":false,)"
      R"("mountClientPath":"/c","minimizeToTray":true,"downloadDir":"/d","askDownloadDir":false,)"
      R"("unknown":[1,2]},"extra":true})");
  ASSERT_TRUE(saved.ok()) << saved.error();
  settings::Settings expected = sample_record();
  expected.server_url = "https://new";
  expected.mount_point = "N:";
  expected.auto_mount = false;
  expected.mount_client_path = "/c";
  expected.minimize_to_tray = true;
  expected.download_dir = "/d";
  expected.ask_download_dir = false;
  EXPECT_EQ(saved->text, settings::settings_to_json(expected));
  EXPECT_EQ(settings::load_settings(app), expected);
}

TEST(SettingsCommands, SaveWithAnEmptyObjectWritesThePerKeyDefaults) {
  test::TempHome home;
  AppHandle app = make_app();
  ASSERT_TRUE(settings::save_settings(app, sample_record()).ok());
  // Every member the arguments leave out takes its per-key default, except the five credential and
  // account members, which keep their stored values.
  auto saved = call_on_main(app, "settings_save", R"({"settings":{}})");
  ASSERT_TRUE(saved.ok()) << saved.error();
  settings::Settings expected = settings::settings_key_defaults(app);
  const settings::Settings stored = sample_record();
  expected.token = stored.token;
  expected.cookie = stored.cookie;
  expected.email = stored.email;
  expected.org_id = stored.org_id;
  expected.user_id = stored.user_id;
  EXPECT_EQ(saved->text, settings::settings_to_json(expected));
  EXPECT_EQ(settings::load_settings(app).mount_point, "") << "not the built-in G:";
}

TEST(SettingsCommands, SaveWithoutAFileKeepsBuiltinCredentials) {
  test::TempHome home;
  AppHandle app = make_app();
  // With no file, the stored side is the built-in record, whose credential and account members are
  // empty. The given token is dropped, so the answer is exactly the per-key defaults.
  auto saved = call_on_main(app, "settings_save", R"({"settings":{"token":"ignored"}})");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->text, key_defaults_json());
}

struct BadSaveCase {
  const char* name;
  const char* args;
  // The text expected after the fixed prefix naming the settings argument and the command.
  const char* cause;
};

class SettingsSaveRejects : public ::testing::TestWithParam<BadSaveCase> {};

TEST_P(SettingsSaveRejects, WithAnArgumentErrorAndWritesNothing) {
  const auto& c = GetParam();
  test::TempHome home;
  AppHandle app = make_app();
  const std::string before = R"({"email":"kept"})";
  // The existing file must stay byte for byte after any rejected save.
  home.write(settings_file(home), before);
  auto got = call_on_main(app, "settings_save", c.args);
  ASSERT_FALSE(got.ok()) << got->text;
  EXPECT_EQ(got.error(),
            std::string("invalid args `settings` for command `settings_save`: ") + c.cause);
  EXPECT_EQ(home.read(settings_file(home)), before);
}

// The whole argument is checked before anything is merged. A wrong kind is refused even for a
// member the save would drop, such as email. A known key given twice is refused. The three members
// that hold local paths must not contain U+0000.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SettingsSaveRejects,
    ::testing::Values(
        BadSaveCase{"Missing", "{}", "command settings_save missing required key settings"},
        BadSaveCase{"Null", R"({"settings":null})", "invalid type: null, expected struct Settings"},
        BadSaveCase{"Text", R"({"settings":"x"})",
                    "invalid type: string \"x\", expected struct Settings"},
        BadSaveCase{"Number", R"({"settings":5})",
                    "invalid type: integer `5`, expected struct Settings"},
        BadSaveCase{"Boolean", R"({"settings":true})",
                    "invalid type: boolean `true`, expected struct Settings"},
        BadSaveCase{"Array", R"({"settings":[]})",
                    "invalid type: sequence, expected struct Settings"},
        BadSaveCase{"NumberForText", R"({"settings":{"serverUrl":5}})",
                    "invalid type: integer `5`, expected a string"},
        BadSaveCase{"NullForText", R"({"settings":{"mountPoint":null}})",
                    "invalid type: null, expected a string"},
        BadSaveCase{"TextForBoolean", R"({"settings":{"minimizeToTray":"yes"}})",
                    "invalid type: string \"yes\", expected a boolean"},
        BadSaveCase{"NullForBoolean", R"({"settings":{"askDownloadDir":null}})",
                    "invalid type: null, expected a boolean"},
        BadSaveCase{"WrongKindInDroppedKey", R"({"settings":{"email":1.5}})",
                    "invalid type: floating point `1.5`, expected a string"},
        BadSaveCase{"KeyGivenTwice", R"({"settings":{"email":"a","mountPoint":"M:","email":"b"}})",
                    "duplicate field `email`"},
        // The keys that name local paths: the kernel would read them only up to the NUL.
        BadSaveCase{"NulInDownloadDir", R"({"settings":{"downloadDir":"/home/u/dl\u0000x"}})",
                    "invalid value: string \"/home/u/dl\\u0000x\", expected a path without U+0000"},
        BadSaveCase{"NulInMountClientPath",
                    R"({"settings":{"mountClientPath":"/opt/c/CindervaleClient\u0000.sh"}})",
                    "invalid value: string \"/opt/c/CindervaleClient\\u0000.sh\", expected a "
                    "path without U+0000"},
        BadSaveCase{"NulInMountPoint", R"({"settings":{"mountPoint":"~/m\u0000"}})",
                    "invalid value: string \"~/m\\u0000\", expected a path without U+0000"}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsCommands, SaveAcceptsUnknownKeysGivenTwiceAndNestedDuplicates) {
  test::TempHome home;
  AppHandle app = make_app();
  // Duplicate unknown keys, and duplicates inside nested values, are accepted, unlike a known key
  // given twice. The known member is still applied.
  auto got = call_on_main(app, "settings_save",
                          R"({"settings":{"x":1,"x":2,"nested":{"a":1,"a":2},"mountPoint":"Q:"}})");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(settings::load_settings(app).mount_point, "Q:");
}

// The commands read the file before they write it: a folder in its place reads as no file.
TEST(SettingsCommands, SettingsFileBeingAFolderReadsAsTheBuiltinRecordAndCannotBeSaved) {
  test::TempHome home;
  AppHandle app = make_app();
  fs::create_directories(settings_file(home) / "inner");
  // Reading a folder in place of the file gives the built-in record rather than an error.
  EXPECT_EQ(settings::load_settings(app), settings::default_settings(app));
  auto got = call_on_main(app, "settings_save", R"({"settings":{}})");
  ASSERT_FALSE(got.ok());
  // The save answers with the store's own error text, without the argument-error prefix.
  EXPECT_EQ(got.error(), "設定を保存できません: Is a directory");
  EXPECT_TRUE(fs::is_directory(settings_file(home) / "inner"));
}

TEST(SettingsCommands, SaveFailureRejectsWithTheStoresText) {
  test::TempHome home;
  AppHandle app = make_app();
  home.write("plain-file", "x");
  // Unlike the earlier folder test, XDG_CONFIG_HOME is the plain file itself. The command passes
  // the store's folder error through unchanged.
  home.set_env("XDG_CONFIG_HOME", (home.root() / "plain-file").string());
  auto got = call_on_main(app, "settings_save", R"({"settings":{}})");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "設定フォルダを作成できません: Not a directory");
}

struct DownloadDirCase {
  const char* name;
  // The content of user-dirs.dirs in the config home, or nullopt to leave that file out.
  std::optional<std::string> user_dirs;  // nullopt: no user-dirs file
  const char* expected;                  // "$HOME" replaced by the temporary home
};

class DefaultDownloadDir : public ::testing::TestWithParam<DownloadDirCase> {};

TEST_P(DefaultDownloadDir, AnswersTheUsersDownloadsFolder) {
  const auto& c = GetParam();
  test::TempHome home;
  if (c.user_dirs) home.write(home.config() / "user-dirs.dirs", *c.user_dirs);
  AppHandle app = make_app();
  auto got = call_on_main(app, "default_download_dir", "{}");
  ASSERT_TRUE(got.ok()) << got.error();
  // The answer is a JSON string, so the expected path is expanded and then encoded as compact
  // JSON.
  EXPECT_EQ(got->text, compact(json(home.expand(c.expected))));
}

// $HOME in an entry expands to the home folder. A missing file, a missing entry or an entry naming
// the home folder itself all give Downloads under home. An absolute path is answered as it stands.
// An invalid UTF-8 byte becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    UserDirs, DefaultDownloadDir,
    ::testing::Values(
        DownloadDirCase{"Present", "XDG_DOWNLOAD_DIR=\"$HOME/ダウンロード\"\n",
                        "$HOME/ダウンロード"},
        DownloadDirCase{"Absent", std::nullopt, "$HOME/Downloads"},
        DownloadDirCase{"WithoutTheEntry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "$HOME/Downloads"},
        DownloadDirCase{"PointingAtHome", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "$HOME/Downloads"},
        DownloadDirCase{"Absolute", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
        DownloadDirCase{"InvalidUtf8Replaced", "XDG_DOWNLOAD_DIR=\"$HOME/d\xFFl\"\n",
                        "$HOME/d\xEF\xBF\xBDl"}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsCommands, DefaultDownloadDirWithoutAnyFolderIsEmpty) {
  test::TempHome home;
  AppHandle app = make_app();
  home.set_env("HOME", std::nullopt);
  home.set_env("XDG_CONFIG_HOME", std::nullopt);
  // With no home at all there is no folder to answer, so the answer is the empty string.
  EXPECT_EQ(call_on_main(app, "default_download_dir", "{}")->text, R"("")");

  // A HOME that is not valid UTF-8 also gives "" instead of a replacement character, unlike
  // invalid bytes in user-dirs.dirs.
  home.set_env("HOME", "/home/\xFFuser");  // not valid Unicode text
  EXPECT_EQ(call_on_main(app, "default_download_dir", "{}")->text, R"("")");

  home.set_env("HOME", "/home/someone/");
  // The trailing slash of HOME does not double when Downloads is appended.
  EXPECT_EQ(call_on_main(app, "default_download_dir", "{}")->text, R"("/home/someone/Downloads")");
}

}  // namespace
}  // namespace cv
