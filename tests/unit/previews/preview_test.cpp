// Thumbnails, previews and preview copies through the command table, against the test service
// over real sockets: what is fetched and what is answered from the disk, the text road and the
// copy road with their names, failures that must leave no whole-looking file, fetches of one key
// at once, leftovers of dead processes, links, and the modes of the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "previews/cache_budget.hpp"
#include "previews/cache_key.hpp"
#include "previews/copy_fetch.hpp"
#include "support/dead_pid.hpp"
#include "support/eventually.hpp"
#include "support/peak_memory.hpp"
#include "support/service_commands.hpp"
#include "transfers/download.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsvc::Fault;

// The exact error text every cache command answers while no session is stored; it is compared
// verbatim, so its wording must match what the commands produce.
constexpr const char* kSignedOut = "未接続です。ログインしてください";

// A small WebP image (a RIFF container holding a lossless bitstream); `seed` varies its bytes.
std::string tiny_webp(char seed = 'a') {
  // The bytes are fixed except index 5, which takes `seed`, so two seeds give images of equal
  // length with different content, and the tests can tell an old thumbnail from a new one.
  std::string payload = {0x2f, 0x00, 0x00, 0x00, 0x00, seed, 0x07, 0x10, 0x11, 0x08, 0x00};
  // Encodes a 32-bit value as four little-endian bytes, the byte order RIFF sizes use.
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // The chunk is tag, size, the 11-byte payload and one pad byte, since RIFF pads odd-length chunk
  // data to an even length: 4 + 4 + 11 + 1 = 20 bytes.
  std::string chunk = "VP8L" + le32(static_cast<uint32_t>(payload.size())) + payload + '\0';
  // The RIFF size counts "WEBP" plus the chunk, 4 + 20 = 24, so the whole image is 4 + 4 + 24 = 32
  // bytes.
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

// Uses lstat so a symlink reports its own mode and is not followed; a missing path gives 0, which
// fails both S_ISREG and any permission comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Each test gets a running test service, one account rooted at /home/u1, a bearer token for it,
// and a stored session that uses that token, so commands are signed in unless a test calls
// sign_out.
class Previews : public test::ServiceCommandTest {
 protected:
  void SetUp() override {
    start_service();
    account = svc.store().add_account({.email = "u1@example.com", .root = "/home/u1"});
    token = svc.store().add_token(account);
    store_test_session({service::Credential::Kind::BearerToken, token}, "/home/u1");
  }

  // The per-context cache folder under the home's cache directory; the thumbnail and copy folders
  // sit beneath it and are created only by the code under test.
  fs::path cache() const { return home.cache() / std::string(context()->identifier); }
  fs::path thumbs() const { return cache() / "thumb"; }
  fs::path copies() const { return cache() / "preview"; }
  // Answers an empty list when the folder does not exist, so tests can assert emptiness before any
  // write has created it.
  static std::vector<std::string> names_in(const fs::path& dir) {
    return fs::exists(dir) ? test::file_names(dir) : std::vector<std::string>{};
  }
  // Counts the service's logged requests to one endpoint; a count that stays put across calls
  // shows the second answer came from the disk.
  size_t requests_to(const std::string& path) { return svc.log().requests_to(path).size(); }

  // Empties the session slot, which makes the commands answer kSignedOut.
  void sign_out() { state->session_slot.take(); }

  // A stored file with a thumbnail; answers its full path.
  std::string put_file(const std::string& rel, const std::string& content,
                       std::optional<std::string> thumbnail = std::nullopt) {
    // The thumbnail is stored only when given, so files without one exercise the path where the
    // service has nothing to return.
    svc.store().put_file(account, rel, content);
    if (thumbnail) svc.store().put_thumbnail(account, rel, *thumbnail);
    return "/home/u1/" + rel;
  }

  Result<std::string> thumb(const std::string& path, const std::string& stamp) {
    return call_text("thumb", {{"path", path}, {"stamp", stamp}});
  }
  Result<std::string> preview(const std::string& path, const std::string& stamp) {
    return call_text("preview", {{"path", path}, {"stamp", stamp}});
  }
  // The local path of a preview command's copy answer.
  static std::string copy_path(const Result<std::string>& answer) {
    if (!answer) return "error: " + answer.error();
    json value = parse_json(*answer);
    return value.is_object() && value.contains("file") && value["file"].is_string()
               ? value["file"].get<std::string>()
               : "answer: " + *answer;
  }

  std::string account;
  std::string token;
};

// --- thumbnails ------------------------------------------------------------------------------

TEST_F(Previews, ThumbIsFetchedOnceAndANewStampFetchesANewFileBesideTheOld) {
  // A name with a non-ASCII folder and a space checks that the cache key, not the remote name,
  // decides the local file name.
  const std::string path = put_file("写真/a b.jpg", "jpeg bytes", tiny_webp('a'));
  const fs::path first = thumbs() / (previews::cache_key(path, "10-2024-05-01") + ".webp");

  // Two rounds with the same stamp: the first fetches, the second must be a disk hit, so the
  // request count stays at 1 in both.
  for (int round = 0; round < 2; ++round) {
    auto answer = thumb(path, "10-2024-05-01");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The thumb answer is the local path as a JSON string, not an object.
    EXPECT_EQ(*answer, compact(json(first.string())));
    EXPECT_EQ(home.read(first), tiny_webp('a'));
    EXPECT_EQ(requests_to("/api/thumb"), 1u) << "round " << round;  // the second is a disk hit
  }

  // New bytes for the same remote file, so the file fetched under the new stamp can be told apart
  // from the one kept under the old stamp.
  svc.store().put_thumbnail(account, "写真/a b.jpg", tiny_webp('b'));
  const fs::path second = thumbs() / (previews::cache_key(path, "11-2024-05-02") + ".webp");
  auto answer = thumb(path, "11-2024-05-02");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, compact(json(second.string())));
  EXPECT_EQ(home.read(second), tiny_webp('b'));
  EXPECT_EQ(home.read(first), tiny_webp('a'));  // the old file stays
  EXPECT_EQ(requests_to("/api/thumb"), 2u);
  // Exactly two files remain: a new stamp adds a file and removes nothing.
  EXPECT_THAT(names_in(thumbs()), ::testing::UnorderedElementsAre(first.filename().string(),
                                                                  second.filename().string()));
}

// One row of the thumbnail failure table; each row must end in a successful "null" answer and an
// empty thumbnail folder.
struct ThumbFailure {
  const char* label;
  std::optional<Fault> fault;  // on "/api/thumb"
  // When false, the service holds no thumbnail for the file.
  bool has_thumbnail = true;
  // When true, the session is re-stored against an unreachable address, so the fetch fails before
  // any reply.
  bool unreachable = false;
};

// Lets gtest print a row by its label instead of its raw bytes.
void PrintTo(const ThumbFailure& c, std::ostream* os) { *os << c.label; }

class ThumbFailures : public Previews, public ::testing::WithParamInterface<ThumbFailure> {};

TEST_P(ThumbFailures, AnswerNullAndWriteNothing) {
  const ThumbFailure& c = GetParam();
  const std::string path =
      put_file("a.jpg", "jpeg", c.has_thumbnail ? std::optional(tiny_webp()) : std::nullopt);
  if (c.fault) svc.faults().add(*c.fault);
  // Keeps the same token but points the session at an address where nothing listens.
  if (c.unreachable) {
    Status stored = test::store_session_on(*state, unreachable_url(),
                                           {service::Credential::Kind::BearerToken, token});
    ASSERT_TRUE(stored.ok()) << stored.error();
  }
  auto answer = thumb(path, "1-x");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Failures of a thumbnail fetch are not errors to the caller: the answer is the JSON null.
  EXPECT_EQ(*answer, "null");
  EXPECT_THAT(names_in(thumbs()), IsEmpty());
}

// The rows cover no thumbnail, a 200 with an empty body, a 500 with a JSON error, a body cut after
// 5 bytes, and an unreachable service.
INSTANTIATE_TEST_SUITE_P(
    Table, ThumbFailures,
    ::testing::Values(ThumbFailure{"NoThumbnail", std::nullopt, false},
                      ThumbFailure{"EmptyBody", Fault{.path = "/api/thumb",
                                                      .status = 200,
                                                      .body = "",
                                                      .content_type = "image/webp"}},
                      ThumbFailure{"ServerError", Fault{.path = "/api/thumb",
                                                        .status = 500,
                                                        .body = R"({"error":"変換できません"})"}},
                      ThumbFailure{"BodyCutShort", Fault{.path = "/api/thumb", .cut_after = 5}},
                      ThumbFailure{"Unreachable", std::nullopt, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

// A thumbnail is held whole before it is written: one that never ends is given up at its
// bound, and so is an error status's endless body; memory stays far below either.
TEST_F(Previews, AnEndlessThumbnailIsGivenUpAtItsBound) {
  const std::string path = put_file("a.jpg", "jpeg", tiny_webp());
  // Taken before the loop, so the measured rise covers both the 200 and the 500 reply.
  const test::PeakMemory peak;
  for (int status : {200, 500}) {
    // Sends the image and then "RIFF" without end; the fetch must stop at its bound instead of
    // holding the stream in memory.
    svc.faults().add({.path = "/api/thumb",
                      .status = status,
                      .body = tiny_webp(),
                      .content_type = "image/webp",
                      .repeat = "RIFF",
                      .repeat_bytes = Fault::kEndless});
    auto answer = thumb(path, "1-x");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "null") << status;
  }
  // 64 MiB is the ceiling the memory rise must stay under while both endless bodies are read.
  EXPECT_LT(peak.rise(), 64 * test::PeakMemory::kMiB);
  EXPECT_THAT(names_in(thumbs()), IsEmpty());
}

// --- signed out, and no cache folder ---------------------------------------------------------

TEST_F(Previews, SignedOutAnswersTheSessionTextEvenForCachedFiles) {
  const std::string pic = put_file("a.jpg", "jpeg", tiny_webp());
  const std::string note = put_file("n.txt", "note");
  ASSERT_TRUE(thumb(pic, "1").ok());
  // rfind with position 0 is a prefix test: the copy's path must start with the copy folder, so a
  // copy is on disk before signing out.
  ASSERT_EQ(copy_path(preview(pic, "1")).rfind(copies().string(), 0), 0u);
  // Clears the log so the closing check sees only requests made after signing out.
  svc.log().clear();
  sign_out();

  // Both the cached thumbnail and the cached copy, a text preview and a prepare call must all
  // answer kSignedOut, even though files for the first two are on disk.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"thumb", {{"path", pic}, {"stamp", "1"}}},
           {"preview", {{"path", pic}, {"stamp", "1"}}},
           {"preview", {{"path", note}, {"stamp", "1"}}},
           {"preview_prepare", {{"paths", {pic}}}},
       }) {
    auto answer = call_text(name, args);
    ASSERT_FALSE(answer.ok()) << name << " answered " << *answer;
    EXPECT_EQ(answer.error(), kSignedOut) << name;
  }
  // The session check comes before any network use: not one request reaches the service.
  EXPECT_THAT(svc.log().requests(), IsEmpty());
}

TEST_F(Previews, PreviewPrepareOfAnEmptyListAnswersNullWhileSignedOut) {
  sign_out();
  // An empty path list is answered with null before the session is checked, so signing out makes
  // no difference here.
  EXPECT_EQ(*call_text("preview_prepare", {{"paths", json::array()}}), "null");
  EXPECT_THAT(svc.log().requests(), IsEmpty());
}

TEST_F(Previews, WithoutACacheFolderThumbAndCopiesFailAndTextPreviewsGoOn) {
  const std::string pic = put_file("a.jpg", "jpeg", tiny_webp());
  const std::string note = put_file("n.md", "# note");
  // With HOME unset, no cache folder can be derived.
  home.set_env("HOME", std::nullopt);
  // Both an unset XDG_CACHE_HOME and a relative one leave HOME as the only source, so both loops
  // expect the same HOME error.
  for (const char* cache_var : {static_cast<const char*>(nullptr), "relative/cache"}) {
    home.set_env("XDG_CACHE_HOME",
                 cache_var ? std::optional<std::string>(cache_var) : std::nullopt);
    const std::string expected = "キャッシュ先を取得できません: 環境変数 HOME が設定されていません";
    auto t = thumb(pic, "1");
    ASSERT_FALSE(t.ok()) << *t;
    EXPECT_EQ(t.error(), expected);
    auto p = preview(pic, "1");
    ASSERT_FALSE(p.ok()) << *p;
    EXPECT_EQ(p.error(), expected);
    // Text previews need no cache folder, so they still succeed.
    auto text = preview(note, "1");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, R"({"text":"# note"})");
  }
  // The cache error comes before any fetch: neither the thumbnail nor the download endpoint is
  // asked.
  EXPECT_EQ(requests_to("/api/thumb"), 0u);
  EXPECT_EQ(requests_to("/api/download"), 0u);
}

// --- the text road ---------------------------------------------------------------------------

TEST_F(Previews, TextKindsInAnyAsciiCaseTakeTheTextRoad) {
  // Extensions in mixed ASCII case, a backslash in a name, and a non-ASCII folder with spaces and
  // signs all go through the text view.
  for (const char* name : {"notes.MD", "data.Json", "a.txt", "b.MARKDOWN", "c.yml", "x\\y.Sh",
                           "ドキュメント/メモ & #1.log"}) {
    const std::string path = put_file(name, std::string("text of ") + name);
    auto answer = preview(path, "1");
    ASSERT_TRUE(answer.ok()) << name << ": " << answer.error();
    EXPECT_EQ(*answer, compact(json{{"text", std::string("text of ") + name}})) << name;
  }
  // One view request per name, 7 in all, and no downloads, so no copy folder is created.
  EXPECT_EQ(requests_to("/api/view"), 7u);
  EXPECT_EQ(requests_to("/api/download"), 0u);
  EXPECT_FALSE(fs::exists(copies()));
}

// The text road hands a 200 body through as it came when it is JSON, answers null for an empty or
// non-JSON body, and turns an error status into an error: the service's "error" text when the body
// is JSON, otherwise a status line.
TEST_F(Previews, TheTextRoadPassesOnWhateverTheServiceAnswers) {
  const std::string path = put_file("a.txt", "x");
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    bool error;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {200, R"({"text":"t","truncated":true})", "application/json", false,
            R"({"text":"t","truncated":true})"},
           {200, "[1,2]", "application/json", false, "[1,2]"},
           {200, R"("plain")", "application/json", false, R"("plain")"},
           {200, "null", "application/json", false, "null"},
           {200, "", "application/json", false, "null"},
           {200, "<html>", "text/html", false, "null"},
           {404, R"({"error":"プレビューできません"})", "application/json", true,
            "プレビューできません"},
           {500, "<html>oops</html>", "text/html", true,
            "サーバーエラー (500 Internal Server Error)"},
       }) {
    svc.faults().add(
        {.path = "/api/view", .status = c.status, .body = c.body, .content_type = c.content_type});
    // The second argument says whether an error is expected; the third is the answer or the error
    // text.
    test::expect_answer(preview(path, "1"), c.error, c.expected);
  }
}

// --- the copy road ---------------------------------------------------------------------------

struct CopyCase {
  const char* label;
  // Relative to the account root, as put_file takes it.
  const char* name;    // below the account root
  // A "." alone means the copy is named with an empty extension.
  const char* suffix;  // what follows the key in the copy's name
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.label; }

class CopyRoad : public Previews, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyRoad, FetchesOnceUnderTheKeyAndTheKeptExtension) {
  const CopyCase& c = GetParam();
  // The 70,000 padding bytes make the copy large enough to arrive as more than a single small
  // read.
  const std::string bytes = "bytes of " + std::string(c.label) + std::string(70'000, 'z');
  const std::string path = put_file(c.name, bytes);
  // The stamp begins with the body's size, which the copy road reads as the listed size; for
  // "UpperCaseKept" that is 9 + 13 + 70,000 = 70,022, giving "70022-2024".
  const std::string stamp = std::to_string(bytes.size()) + "-2024";
  const fs::path expected = copies() / (previews::cache_key(path, stamp) + c.suffix);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(copy_path(preview(path, stamp)), expected.string());
    EXPECT_EQ(requests_to("/api/download"), 1u) << "round " << round;
  }
  EXPECT_EQ(requests_to("/api/view"), 0u);
  EXPECT_EQ(home.read(expected), bytes);
  // A copy is readable and writable by the user alone, whatever the remote name.
  EXPECT_EQ(mode_of(expected) & 07777, 0600u);
  // Only the finished copy remains, with no temporary file beside it.
  EXPECT_THAT(names_in(copies()), ElementsAre(expected.filename().string()));
}

// Rows: the case of the extension is kept; only the last extension counts; a name with no
// extension, a leading dot alone, or a trailing dot gives "."; control characters and separators
// are dropped from the extension; .desktop stays 0600; plus signs and full-width characters are
// kept.
INSTANTIATE_TEST_SUITE_P(
    Table, CopyRoad,
    ::testing::Values(CopyCase{"UpperCaseKept", "photo.JPG", ".JPG"},
                      CopyCase{"LastExtension", "archive.tar.gz", ".gz"},
                      CopyCase{"NoExtension", "README", "."},
                      CopyCase{"LeadingDotOnly", "conf/.bashrc", "."},
                      CopyCase{"EmptyExtension", "a.", "."},
                      CopyCase{"ControlCharacterDropped", "a.j\npg", ".jpg"},
                      CopyCase{"SeparatorsDropped", "a.b\\c", ".bc"},
                      CopyCase{"DesktopEntryNotRunnable", "x.desktop", ".desktop"},
                      CopyCase{"PlusSignsKept", "src/main.c++", ".c++"},
                      CopyCase{"NonAsciiKept", "写真/sunset.ｊｐｇ", ".ｊｐｇ"}),
    [](const auto& info) { return std::string(info.param.label); });

// A new stamp means a new key, so the copy is fetched again and the copy kept under the old stamp
// keeps its old content.
TEST_F(Previews, ACopyWithANewStampIsFetchedAnewAndTheOldStays) {
  const std::string path = put_file("v.bin", "version one");
  const std::string first = copy_path(preview(path, "1"));
  svc.store().put_file(account, "v.bin", "version two");
  const std::string second = copy_path(preview(path, "2"));
  EXPECT_NE(first, second);
  EXPECT_EQ(home.read(first), "version one");
  EXPECT_EQ(home.read(second), "version two");
  EXPECT_EQ(requests_to("/api/download"), 2u);
}

TEST_F(Previews, ACopyThatFailsLeavesNoWholeLookingCopyAndTheNextFetchSucceeds) {
  // 300,000 bytes, of which only 100,000 are sent before the cut.
  const std::string bytes(300'000, 'q');
  const std::string path = put_file("big.bin", bytes);
  const std::string missing = "/home/u1/gone.bin";

  svc.faults().add({.path = "/api/download", .cut_after = 100'000});
  auto cut = preview(path, "1");
  ASSERT_FALSE(cut.ok()) << *cut;
  EXPECT_FALSE(cut.error().empty());
  // A cut body must not leave a file under the cached name or any temporary file.
  EXPECT_THAT(names_in(copies()), IsEmpty());

  // A missing remote file gives the service's error and also writes nothing.
  test::expect_answer(preview(missing, "1"), true, "ファイルが見つかりません");
  EXPECT_THAT(names_in(copies()), IsEmpty());

  // The third call succeeds and leaves exactly one file, so the earlier failures left nothing
  // behind that would block it.
  const std::string copy = copy_path(preview(path, "1"));
  EXPECT_EQ(home.read(copy), bytes);
  EXPECT_THAT(names_in(copies()), ElementsAre(fs::path(copy).filename().string()));
}

TEST_F(Previews, ACopyAnsweredWithAnEndlessErrorBodyFailsWithTheStatus) {
  const std::string path = put_file("a.jpg", "jpeg");
  // A 503 whose body never ends: the error must come from the status alone, without reading the
  // body to its end.
  svc.faults().add({.path = "/api/download",
                    .status = 503,
                    .body = "<html>",
                    .content_type = "text/html",
                    .repeat = "busy ",
                    .repeat_bytes = Fault::kEndless});
  // Started right before the call, so the rise measures the reading of the endless body.
  const test::PeakMemory peak;
  test::expect_answer(preview(path, "1"), true,
                      "ダウンロードに失敗しました (503 Service Unavailable)");
  EXPECT_LT(peak.rise(), 64 * test::PeakMemory::kMiB);
  EXPECT_THAT(names_in(copies()), IsEmpty());
}

// --- fetches of one key at once, leftovers, links, modes -------------------------------------

struct RaceCase {
  // The name used for the gtest instance.
  const char* label;
  // The command both calls run.
  const char* command;
  // The endpoint that is held until both requests have arrived.
  const char* service_path;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.label; }

class SameKeyAtOnce : public Previews, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(SameKeyAtOnce, BothAnswerTheOneWholeFile) {
  const RaceCase& c = GetParam();
  const std::string bytes(200'000, 'r');
  const std::string path = put_file("same.png", bytes, tiny_webp('r'));
  // Each reply waits until both requests have arrived, so both fetches write at once.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto arrived = std::make_shared<int>(0);
  svc.faults().add({.path = c.service_path,
                    .hold =
                        [gate, arrived] {
                          // Each held reply counts itself, wakes the other, and waits up to 30
                          // seconds until both have arrived, so neither reply is sent before the
                          // other request exists.
                          std::unique_lock lock(gate->first);
                          ++*arrived;
                          gate->second.notify_all();
                          gate->second.wait_for(lock, std::chrono::seconds(30),
                                                [&] { return *arrived >= 2; });
                        },
                    .times = 2});
  const json args = {{"path", path}, {"stamp", "9"}};
  // Both calls start before either is finished, so they overlap.
  auto a = start_call(c.command, args);
  auto b = start_call(c.command, args);
  auto first = finish_call(a);
  auto second = finish_call(b);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  // Both callers get the same answer.
  EXPECT_EQ(*first, *second);
  // Both requests reached the service, so neither call was answered from the disk.
  EXPECT_EQ(*arrived, 2);

  const fs::path folder = std::string(c.command) == "thumb" ? thumbs() : copies();
  const std::vector<std::string> names = names_in(folder);
  // The folder must hold one file, the finished one; a second name would be a temporary file left
  // by the writer that lost.
  ASSERT_EQ(names.size(), 1u) << "the loser's temporary file stays";
  EXPECT_EQ(home.read(folder / names[0]),
            std::string(c.command) == "thumb" ? tiny_webp('r') : bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, SameKeyAtOnce,
                         ::testing::Values(RaceCase{"Thumb", "thumb", "/api/thumb"},
                                           RaceCase{"Copy", "preview", "/api/download"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The first write into a folder in this process removes every leftover of a dead process there;
// later writes do not read the folder again.
TEST_F(Previews, TheFirstWriteIntoAFolderRemovesWhatDeadProcessesLeft) {
  const std::string pic = put_file("a.png", "png", tiny_webp());
  const std::string key = previews::cache_key(pic, "1");
  // The pid of a process known to have exited, used in leftover names of the form
  // ".<key>-<pid>-<16 hex>.part".
  const std::string dead = std::to_string(test::dead_pid());
  const std::string dead_temp = "." + key + "-" + dead + "-00000000000000aa.part";
  // Pid 1 is always running, so this file belongs to a live process and must stay.
  const std::string live_temp = "." + key + "-1-00000000000000bb.part";  // process 1 runs
  // A leftover of the dead process under another key must go as well: the cleanup goes by pid, not
  // by key.
  const std::string other_key =
      "." + previews::cache_key(pic, "2") + "-" + dead + "-00000000000000cc.part";
  // A leftover of a plain download from the dead process is removed too.
  const std::string dead_download = ".download-" + dead + "-00000000000000dd.part";
  for (const fs::path& folder : {thumbs(), copies()})
    for (const std::string& name : {dead_temp, live_temp, other_key, dead_download})
      home.write(folder / name, "half");
  ASSERT_TRUE(thumb(pic, "1").ok());
  ASSERT_EQ(copy_path(preview(pic, "1")).rfind(copies().string(), 0), 0u);
  // After the first write into each folder, only the new file and the live process's leftover
  // remain.
  EXPECT_THAT(names_in(thumbs()), ::testing::UnorderedElementsAre(key + ".webp", live_temp));
  EXPECT_THAT(names_in(copies()), ::testing::UnorderedElementsAre(key + ".png", live_temp));

  const std::string later =
      "." + previews::cache_key(pic, "3") + "-" + dead + "-0000000000000ee.part";
  // Written after the folder's first write in this process.
  home.write(thumbs() / later, "half");
  ASSERT_TRUE(thumb(pic, "3").ok());
  // The later leftover stays because the thumbnail folder is not read again.
  EXPECT_THAT(names_in(thumbs()),
              ::testing::UnorderedElementsAre(
                  key + ".webp", previews::cache_key(pic, "3") + ".webp", live_temp, later));
}

TEST_F(Previews, ALinkUnderACachedNameIsNeverAnsweredAndIsReplaced) {
  const std::string pic = put_file("a.png", "remote png", tiny_webp());
  // A file outside the cache that must not be read, answered, or changed.
  const fs::path outside = home.write("outside.png", "not ours");
  const fs::path thumb_name = thumbs() / (previews::cache_key(pic, "1") + ".webp");
  const fs::path copy_name = copies() / (previews::cache_key(pic, "1") + ".png");
  for (const fs::path& name : {thumb_name, copy_name}) {
    fs::create_directories(name.parent_path());
    // Symlinks in place of both cached names; a cache hit that followed them would answer "not
    // ours".
    fs::create_symlink(outside, name);
  }
  // The answer is still the cached name, but by now that name holds a fetched file, not the link.
  EXPECT_EQ(*thumb(pic, "1"), compact(json(thumb_name.string())));
  EXPECT_EQ(copy_path(preview(pic, "1")), copy_name.string());
  // lstat in mode_of shows a regular file, so the links were replaced, not written through.
  for (const fs::path& name : {thumb_name, copy_name}) EXPECT_TRUE(S_ISREG(mode_of(name))) << name;
  EXPECT_EQ(home.read(thumb_name), tiny_webp());
  EXPECT_EQ(home.read(copy_name), "remote png");
  EXPECT_EQ(home.read(outside), "not ours");
}

TEST_F(Previews, CacheFilesAreReadableByTheUserAloneAndNeverExecutable) {
  // A zero mask would let any requested mode through, so the 0600 and 0700 below must come from
  // the code itself.
  const mode_t old_mask = ::umask(0);  // modes must not depend on the user's mask
  // A desktop entry and an AppImage are the kinds a desktop might run; their copies still must not
  // be executable.
  const std::string script =
      put_file("run.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", tiny_webp());
  const std::string tool = put_file("tool.AppImage", "ELF");
  ASSERT_TRUE(thumb(script, "1").ok());
  const std::string a = copy_path(preview(script, "1"));
  const std::string b = copy_path(preview(tool, "1"));
  ::umask(old_mask);
  // Every cache folder is 0700.
  for (const fs::path& folder : {cache(), thumbs(), copies()})
    EXPECT_EQ(mode_of(folder) & 07777, 0700u) << folder;
  // The thumbnail and both copies are regular files with mode 0600.
  for (const fs::path& file :
       {thumbs() / (previews::cache_key(script, "1") + ".webp"), fs::path(a), fs::path(b)}) {
    EXPECT_TRUE(S_ISREG(mode_of(file))) << file;
    EXPECT_EQ(mode_of(file) & 07777, 0600u) << file;
  }
}

TEST_F(Previews, ACopyIsTheUsersAloneWhileItIsWrittenAndAfter) {
  // Under 022 a file created with default modes would be readable by others, so a 0600 temporary
  // file shows the mode is set at creation.
  const mode_t old_mask = ::umask(022);  // the common mask, which keeps others' read
  const std::string path = put_file("movie.mp4", std::string(300'000, 'm'));
  // The reply stops after its first bytes until the test has looked at the file they went to.
  auto reached = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  svc.faults().add({.path = "/api/download",
                    .hold =
                        [reached, released] {
                          reached->set_value();
                          // The reply waits up to 30 seconds for the test to look at the temporary
                          // file.
                          released.wait_for(std::chrono::seconds(30));
                        },
                    .hold_after = 100'000});
  auto copy = start_call("preview", {{"path", path}, {"stamp", "1"}});
  fs::path part;
  const bool held =
      reached->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Polls until a ".part" file holds at least the bytes sent before the hold, so its mode is read
  // while it is still being written.
  const bool seen =
      held && test::eventually([&] {
        for (const std::string& name : names_in(copies())) {
          std::error_code ec;
          if (name.ends_with(".part") && fs::file_size(copies() / name, ec) >= 100'000) {
            part = copies() / name;
            return true;
          }
        }
        return false;
      });
  // If no file was seen, part is empty and this gives 0; the asserts below catch that case.
  const mode_t while_written = mode_of(part);
  // Released before finishing the call, or finish_call would wait on the held reply.
  release->set_value();
  const std::string answered = copy_path(finish_call(copy));
  ::umask(old_mask);
  // The asserts come only after the reply is released and the mask is restored, so a failure
  // leaves neither held.
  ASSERT_TRUE(held);
  ASSERT_TRUE(seen) << "no file with the first bytes";
  EXPECT_TRUE(S_ISREG(while_written));
  EXPECT_EQ(while_written & 07777, 0600u) << part;
  EXPECT_EQ(mode_of(answered) & 07777, 0600u) << answered;
  EXPECT_EQ(home.read(answered), std::string(300'000, 'm'));
}

// --- bounds: one copy, and the folders' budgets ------------------------------------------------

// A copy may be as long as the listing said (the stamp's size), or the named bound without one;
// a longer body fails and leaves nothing on the disk, with or without Content-Length.
TEST_F(Previews, ACopyLongerThanItsBoundFailsAndLeavesNothing) {
  const std::string bytes(300'000, 'b');
  const std::string path = put_file("big.bin", bytes);
  struct Case {
    const char* label;
    std::string stamp;
    bool chunked;
    uint64_t unlisted_limit;
    // The limit quoted in the expected error; none means the copy must be made.
    std::optional<uint64_t> refused_beyond;  // none: the copy is made
  };
  for (const Case& c : {
           // The size before the first "-" in the stamp is the listed size and wins over the
           // unlisted limit: "1000-2024" refuses at 1000, while "300000-2024" is made even though
           // the unlisted limit is 1000. A size of 0, an unreadable size, a stamp without "-", or
           // an empty size falls back to the unlisted limit; in the last row that limit is exactly
           // 300,000, so the copy is made.
           Case{"listed smaller", "1000-2024", false, previews::kUnlistedCopyLimit, 1000},
           Case{"listed smaller, chunked", "1001-2024", true, previews::kUnlistedCopyLimit, 1001},
           Case{"listed exactly", "300000-2024", true, 1000, std::nullopt},
           Case{"unlisted, past the bound", "0-2024", false, 200'000, 200'000},
           Case{"unreadable size, chunked", "x-2024", true, 200'001, 200'001},
           Case{"not the page's form", "300", false, 200'002, 200'002},
           Case{"unlisted, within the bound", "-2024", true, 300'000, std::nullopt},
       }) {
    SCOPED_TRACE(c.label);
    // Drops Content-Length, so the bound must be enforced while reading, not from the header.
    if (c.chunked) svc.faults().add({.path = "/api/download", .no_length = true});
    auto client = service::current_session(*state);
    ASSERT_TRUE(client.ok()) << client.error();
    // Called directly, so each case can pass its own unlisted limit in place of the command's.
    auto copy = previews::cached_download(*client, copies(), path, c.stamp, c.unlisted_limit);
    if (c.refused_beyond) {
      ASSERT_FALSE(copy.ok()) << *copy;
      EXPECT_EQ(copy.error(), transfers::too_large_text(*c.refused_beyond));
    } else {
      ASSERT_TRUE(copy.ok()) << copy.error();
      EXPECT_EQ(home.read(*copy), bytes);
      // Removed so the emptiness check below holds for every case.
      fs::remove(*copy);
    }
    EXPECT_THAT(names_in(copies()), IsEmpty());
    // Clears this case's faults before the next case.
    svc.faults().clear();
  }
  // The command takes the size from the page's stamp.
  test::expect_answer(preview(path, "299999-2024"), true, transfers::too_large_text(299'999));
  EXPECT_THAT(names_in(copies()), IsEmpty());
}

// A file whose size alone fills a folder's budget goes first, oldest first, when a new one is
// written; the newer ones stay. The old files are sparse: their size counts, not their blocks.
TEST_F(Previews, EachCacheKeepsItsBudgetByRemovingTheOldestFiles) {
  // Each folder gets three cached-looking files and one other file, then one real fetch that
  // pushes it over its budget.
  const std::string pic = put_file("a.png", "remote png", tiny_webp());
  struct Case {
    fs::path folder;
    uint64_t budget;
    const char* extension;
    std::function<Result<std::string>()> fetch;
  };
  for (const Case& c : {
           Case{thumbs(), previews::kThumbCacheBudget, ".webp", [&] { return thumb(pic, "1"); }},
           Case{copies(), previews::kPreviewCacheBudget, ".png",
                [&] { return preview(pic, "10-1"); }},
       }) {
    SCOPED_TRACE(c.folder.string());
    // Names of 16 hex digits plus the folder's extension, so they count as cached files.
    const std::string oldest = "00000000000000a1" + std::string(c.extension);
    const std::string older = "00000000000000a2" + std::string(c.extension);
    const std::string newer = "00000000000000a3" + std::string(c.extension);
    // Its size equals the whole budget, yet it is neither counted nor removed.
    const std::string not_cached = "notes.txt";  // not a cached name: never counted or removed
    fs::create_directories(c.folder);
    for (const std::string& name : {oldest, older, newer, not_cached})
      home.write(c.folder / name, "");
    // Sparse files: oldest and older each take half the budget by size, so the two fill it, while
    // newer is empty.
    fs::resize_file(c.folder / oldest, c.budget / 2);
    fs::resize_file(c.folder / older, c.budget / 2);
    fs::resize_file(c.folder / not_cached, c.budget);
    // Ages of 300, 200 and 100 hours set the removal order.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(c.folder / oldest, now - std::chrono::hours(300));
    fs::last_write_time(c.folder / older, now - std::chrono::hours(200));
    fs::last_write_time(c.folder / newer, now - std::chrono::hours(100));
    ASSERT_TRUE(c.fetch().ok());
    const std::string fetched =
        previews::cache_key(pic, c.folder == thumbs() ? "1" : "10-1") + c.extension;
    // Over the budget by the new file: the oldest goes, which is enough.
    EXPECT_THAT(names_in(c.folder),
                ::testing::UnorderedElementsAre(older, newer, not_cached, fetched));
  }
}

// --- preview_prepare -------------------------------------------------------------------------

TEST_F(Previews, PreviewPrepareSendsThePathsInOrderAndAnswersNull) {
  // The empty string is sent as it is: the list goes out unchanged and in order.
  const std::vector<std::string> paths = {"/home/u1/b b.mp4", "/home/u1/写真/a.mov", ""};
  struct Case {
    std::optional<Fault> fault;
    bool error;
    std::string expected;
  };
  // The default reply answers null; a 200 with any body still answers null; a 503 with a JSON
  // error answers that error's text.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, false, "null"},
           {Fault{.path = "/api/preview-prepare", .status = 200, .body = "[1]"}, false, "null"},
           {Fault{.path = "/api/preview-prepare",
           .status = 503,
           .body = R"({"error":"準備できません"})"},
            true, "準備できません"},
       }) {
    // Cleared per case so each case sees exactly its own single POST.
    svc.log().clear();
    if (c.fault) svc.faults().add(*c.fault);
    test::expect_answer(call_text("preview_prepare", {{"paths", paths}}), c.error, c.expected);
    auto sent = svc.log().requests_to("/api/preview-prepare");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The request body is the list wrapped as {"paths": [...]}, compacted.
    EXPECT_EQ(sent[0].body, compact(json{{"paths", paths}}));
  }
}

}  // namespace
}  // namespace cv
