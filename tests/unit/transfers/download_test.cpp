// Downloads against the test service over real sockets: free names, the folder check and the
// archive, the events, bodies with and without a length, failures that must leave the target as
// it was and nothing of their own behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <set>

#include "os/sys_error.hpp"
#include "support/dead_pid.hpp"
#include "support/http_test_support.hpp"
#include "support/peak_memory.hpp"
#include "support/transfer_test_support.hpp"
#include "transfers/download.hpp"
#include "transfers/free_name.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testsvc::Fault;

// Fixture for every test here. The helpers wrap transfers::download with the fixture's state and
// recorder, and check the JSON events that the recorder collected.
class Download : public test::TransferFixture {
 protected:
  // Every target lives below this folder of the test home. Some tests create it first, while
  // others rely on the download to make the folders it needs.
  fs::path dir() const { return home.root() / "dl"; }

  // Every piece's event is seen: the pacing of events has tests of its own.
  Result<std::string> run(transfers::DownloadRequest request) {
    // On success the result is the path actually written. With unique set, that path can differ
    // from request.dest.
    return transfers::download(state, request, recorder.sink(), test::unpaced_clock());
  }
  Result<std::string> run_file(const std::string& remote, const std::string& name,
                               bool unique = false) {
    // Fields in order are remote, name, dest, kind, unique, index and count. No batch position is
    // given, so events report filesDone 0 and filesTotal 1, as the first DownloadPosition case
    // shows.
    return run({remote, name, (dir() / name).string(), "file", unique, std::nullopt, std::nullopt});
  }

  // Every event has the download's id, name, kind and files total.
  void expect_common(const std::vector<ordered_json>& events, const std::string& name,
                     uint64_t files_total) {
    for (const auto& e : events) {
      // The id is derived from the name alone, e.g. "big.bin" gives "dl-big.bin".
      EXPECT_EQ(e["id"], "dl-" + name);
      EXPECT_EQ(e["name"], name);
      EXPECT_EQ(e["kind"], "download");
      EXPECT_EQ(e["filesTotal"], files_total);
    }
  }
  // running (0, T), running per piece with done rising to its end, then done.
  void expect_streamed(const std::vector<ordered_json>& events, uint64_t total, uint64_t size,
                       uint64_t f) {
    // At least the opening running event and the final done event must be present. An empty file
    // gives exactly these two.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["state"], "running");
    EXPECT_EQ(events.front()["done"], 0u);
    uint64_t last = 0;
    double elapsed = 0;
    // Every event but the last must be a running one. Done and elapsed may never go backwards, so
    // a reordered or restarted count fails here.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
      const auto& e = events[i];
      EXPECT_EQ(e["state"], "running");
      EXPECT_TRUE(e["message"].is_null());
      EXPECT_EQ(e["total"], total);
      EXPECT_EQ(e["filesDone"], f);
      EXPECT_GE(e["done"].get<uint64_t>(), last);
      EXPECT_GE(e["elapsed"].get<double>(), elapsed);
      last = e["done"].get<uint64_t>();
      elapsed = e["elapsed"].get<double>();
    }
    // The last running event must already report the whole size. The done event adds no bytes of
    // its own.
    EXPECT_EQ(last, size);
    const auto& end = events.back();
    EXPECT_EQ(end["state"], "done");
    EXPECT_TRUE(end["message"].is_null());
    EXPECT_EQ(end["done"], size);
    EXPECT_EQ(end["total"], size);
    // A file counts as finished only in the done event. For example, f = 2 reports 2 while running
    // and 3 at the end.
    EXPECT_EQ(end["filesDone"], f + 1);
  }
  // A failure before any byte arrives yields exactly one event, the error, with done and total
  // both 0. The argument f is the batch position the failed download still reports.
  void expect_one_error(const std::string& message, uint64_t f = 0) {
    auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"], "error");
    EXPECT_EQ(events[0]["message"], message);
    EXPECT_EQ(events[0]["done"], 0u);
    EXPECT_EQ(events[0]["total"], 0u);
    EXPECT_EQ(events[0]["filesDone"], f);
  }
  // The names in the download folder (nothing when it does not exist).
  std::vector<std::string> local_names() const {
    // file_names returns names sorted, with dot names first. That is why tests sort their expected
    // lists before comparing.
    return fs::exists(dir()) ? test::file_names(dir()) : std::vector<std::string>{};
  }
};

// --- free names ------------------------------------------------------------------------------

struct FreeNameCase {
  const char* label;
  const char* name;
  std::vector<std::string> existing;  // a name ending in "/" is a folder
  // The name the download is expected to land under, relative to dir().
  const char* written;
};

// gtest prints a parameter through PrintTo, so failures and listings show the label instead of the
// struct's raw bytes.
void PrintTo(const FreeNameCase& c, std::ostream* os) { *os << c.label; }

class DownloadFreeName : public Download, public ::testing::WithParamInterface<FreeNameCase> {};

TEST_P(DownloadFreeName, WritesUnderTheFirstFreeName) {
  const FreeNameCase& c = GetParam();
  svc.store().put_file(account, "in/file", "new bytes");
  std::vector<std::string> expected_names;
  // Folder entries lose their trailing slash before being created. This keeps expected_names a
  // list of plain names, as local_names reports them.
  for (std::string name : c.existing) {
    if (name.ends_with('/')) {
      name.pop_back();
      fs::create_directories(dir() / name);
    } else {
      // Each existing file gets content of its own, so the check below can prove none was written
      // over.
      home.write(dir() / name, "old " + name);
    }
    expected_names.push_back(name);
  }
  // Created even when existing is empty, so the Free case also starts from an existing, empty
  // folder.
  fs::create_directories(dir());

  // unique is true, so dest is only the first choice and the answer names the free path that was
  // used.
  auto answer = run({"/home/u1/in/file", c.name, (dir() / c.name).string(), "file", true,
                     std::nullopt, std::nullopt});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, (dir() / c.written).string());
  EXPECT_EQ(home.read(dir() / c.written), "new bytes");
  for (const std::string& name : c.existing)
    if (!name.ends_with('/')) {
      EXPECT_EQ(home.read(dir() / name), "old " + name);
    }
  expected_names.push_back(c.written);
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(local_names(), expected_names);  // no temporary file left behind
}

// The cases fix the naming rule. " (n)" goes before the last extension only ("archive.tar.gz"
// becomes "archive.tar (1).gz"). A leading dot is not an extension (".env (1)"). An empty
// extension keeps its dot ("a (1)."). A folder also takes a name away.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFreeName,
    ::testing::Values(
        FreeNameCase{"Free", "report.pdf", {}, "report.pdf"},
        FreeNameCase{"Taken", "report.pdf", {"report.pdf"}, "report (1).pdf"},
        FreeNameCase{"TwoTaken", "report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
        FreeNameCase{"NoExtension", "README", {"README"}, "README (1)"},
        FreeNameCase{"LeadingDot", ".env", {".env"}, ".env (1)"},
        FreeNameCase{"TwoExtensions", "archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        FreeNameCase{"EmptyExtension", "a.", {"a."}, "a (1)."},
        FreeNameCase{"FolderTakesTheName", "photos", {"photos/"}, "photos (1)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FreeNameCandidate, NamesADestWithoutFileNameDownload) {
  // A dest ending in "/" has no file name, so "download" is used as the stem. Otherwise n goes
  // before the extension, e.g. "report.pdf" with 7 gives "report (7).pdf".
  EXPECT_EQ(transfers::free_name_candidate("/x/", 1), fs::path("/x/download (1)"));
  EXPECT_EQ(transfers::free_name_candidate("report.pdf", 7), fs::path("report (7).pdf"));
}

// With every name taken nothing is written over: the download fails and leaves nothing.
TEST_F(Download, FailsWithoutReplacingAnyFileWhenAllCandidatesAreTaken) {
  svc.store().put_file(account, "x.txt", "new");
  home.write(dir() / "x.txt", "old");
  // Every numbered candidate from 1 to kMaxFreeNameTries is taken, and so is x.txt itself, leaving
  // no free name to try.
  for (unsigned n = 1; n <= transfers::kMaxFreeNameTries; ++n)
    home.write(dir() / ("x (" + std::to_string(n) + ").txt"), "taken");
  auto answer = run_file("/home/u1/x.txt", "x.txt", true);
  ASSERT_FALSE(answer.ok()) << *answer;
  EXPECT_EQ(answer.error(), transfers::no_free_name_text(dir() / "x.txt"));
  // The error event sent last carries the same text the call returns.
  EXPECT_EQ(recorder.events().back()["message"], answer.error());
  EXPECT_EQ(home.read(dir() / "x.txt"), "old");
  EXPECT_EQ(home.read(dir() / "x (999).txt"), "taken");
  // Both the count of 1000 here and the "x (999).txt" check above take kMaxFreeNameTries to be
  // 999: x.txt plus every candidate.
  EXPECT_EQ(local_names().size(), 1000u);  // no temporary file left behind
}

// A name that holds a NUL is read by the kernel only up to it, so that every free-name
// candidate names the same taken file: the download must fail rather than replace it. (The
// command refuses such a name before the body runs; this is the body's own guard.)
TEST_F(Download, ANameWithANulNeverReplacesTheFileItStopsAt) {
  svc.store().put_file(account, "notes.txt", "from the service");
  home.write(dir() / "notes.txt", "the user's notes");
  // The explicit length 12 keeps the NUL and the ".x" after it. A plain literal would end at the
  // NUL.
  const std::string name("notes.txt\0.x", 12);
  auto answer = run({"/home/u1/notes.txt", name, (dir() / name).string(), "file", true,
                     std::nullopt, std::nullopt});
  ASSERT_FALSE(answer.ok()) << *answer;
  EXPECT_EQ(home.read(dir() / "notes.txt"), "the user's notes");
  // Only the original file remains, so neither a candidate nor a temporary file was made.
  EXPECT_THAT(local_names(), ElementsAre("notes.txt"));
}

TEST_F(Download, DownloadsAtOnceNeverTakeTheSameName) {
  const std::string content = test::patterned_bytes(300'000);
  svc.store().put_file(account, "x.bin", content);
  home.write(dir() / "x.bin", "old");
  // The replies are held back so that all the downloads choose their names at the same moment.
  svc.faults().add(
      {.path = "/api/download", .delay = std::chrono::milliseconds(300), .times = Fault::kAlways});
  // Six concurrent downloads of the same remote file into the same taken name. The lambdas capture
  // the fixture by reference and all share its state and recorder.
  constexpr int kDownloads = 6;
  std::vector<std::future<Result<std::string>>> running;
  for (int i = 0; i < kDownloads; ++i)
    running.push_back(
        std::async(std::launch::async, [&] { return run_file("/home/u1/x.bin", "x.bin", true); }));
  std::set<std::string> names;
  // Each download must succeed and hold the whole content, so none can have lost its bytes to
  // another writing the same path.
  for (auto& f : running) {
    auto answer = f.get();
    ASSERT_TRUE(answer.ok()) << answer.error();
    names.insert(*answer);
    EXPECT_EQ(home.read(*answer), content);
  }
  // Six distinct answered paths prove no two downloads were given the same name.
  EXPECT_EQ(names.size(), static_cast<size_t>(kDownloads));
  EXPECT_EQ(home.read(dir() / "x.bin"), "old");
  // The six new files plus the untouched original.
  EXPECT_EQ(local_names().size(), static_cast<size_t>(kDownloads + 1));
}

// The name is taken only when the body has arrived, so nothing shows under it before.
TEST_F(Download, NoNameIsReservedWhileTheBodyArrives) {
  // At 1 MiB, the folder is sampled at several running events while the body is still arriving.
  const std::string content = test::patterned_bytes(1 << 20);
  svc.store().put_file(account, "big.bin", content);
  home.write(dir() / "big.bin", "old");
  std::vector<std::vector<std::string>> seen;  // the folder at each event
  // Passes each event on to the recorder as usual, then snapshots the folder whenever the event is
  // a running one.
  auto sink = [&](const std::string& name, const shell::JsonText& payload) {
    recorder.sink()(name, payload);
    if (ordered_json::parse(payload.text)["state"] == "running") seen.push_back(local_names());
  };
  auto answer = transfers::download(state,
                                    {"/home/u1/big.bin", "big.bin", (dir() / "big.bin").string(),
                                     "file", true, std::nullopt, std::nullopt},
                                    sink);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, (dir() / "big (1).bin").string());
  ASSERT_FALSE(seen.empty());
  // The temporary file is named ".download-<this process's pid>-…part", so it can be matched here
  // and told apart from other processes' files.
  const std::string temp_start = ".download-" + std::to_string(::getpid()) + "-";
  for (const auto& names : seen) {
    // At every running event, the folder holds only the old file and the temporary file. "big
    // (1).bin" exists only after the move.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "big.bin");  // hidden names sort first
    EXPECT_THAT(names[0], ::testing::StartsWith(temp_start));
    EXPECT_THAT(names[0], ::testing::EndsWith(".part"));
  }
  // Once done, the temporary file is gone and the free name holds the content.
  EXPECT_THAT(local_names(), ElementsAre("big (1).bin", "big.bin"));
  EXPECT_EQ(home.read(dir() / "big (1).bin"), content);
}

// Names taken by someone else between the end of the body and the move are passed over.
TEST_F(Download, ANameTakenWhileTheBodyArrivedIsPassedOver) {
  const std::string content = test::patterned_bytes(600'000);
  svc.store().put_file(account, "x.bin", content);
  fs::create_directories(dir());
  // Progress with done == total comes only after the last byte, so both names get taken between
  // the end of the body and the move.
  transfers::ProgressFn progress = [&](uint64_t done, uint64_t total) {
    if (done != total) return;
    home.write(dir() / "x.bin", "came first");
    home.write(dir() / "x (1).bin", "came second");
  };
  // Calls the lower-level function directly with the current session; the target is the
  // first-choice path with unique set.
  auto written = transfers::download_remote_file(*service::current_session(state), "/home/u1/x.bin",
                                                 {dir() / "x.bin", true}, progress);
  ASSERT_TRUE(written.ok()) << written.error();
  // "x.bin" and "x (1).bin" were taken after the body arrived, so the next free candidate, "x
  // (2).bin", is used.
  EXPECT_EQ(written->path, dir() / "x (2).bin");
  EXPECT_EQ(home.read(dir() / "x (2).bin"), content);
  EXPECT_EQ(home.read(dir() / "x.bin"), "came first");
  EXPECT_EQ(home.read(dir() / "x (1).bin"), "came second");
  EXPECT_THAT(local_names(), ElementsAre("x (1).bin", "x (2).bin", "x.bin"));
}

TEST_F(Download, RemovesTheLeftoversOfProcessesThatNoLongerRun) {
  svc.store().put_file(account, "a.txt", "abc");
  // dead_pid gives a pid with no running process, so this name fits the leftover pattern
  // ".download-<pid>-<hex>.part" and belongs to nobody.
  const std::string dead =
      ".download-" + std::to_string(test::dead_pid()) + "-0123456789abcdef.part";
  const std::string live = ".download-" + std::to_string(::getpid()) + "-0123456789abcdef.part";
  // None of these fits the pattern. The first has no pid, the second lacks the prefix, and the
  // third has a non-numeric pid.
  const std::vector<std::string> others = {".download-0123456789abcdef.part", "b.part",
                                           ".download-12x-1.part"};
  for (const std::string& name : others) home.write(dir() / name, "not a leftover");
  home.write(dir() / dead, "left by a killed run");
  home.write(dir() / live, "being written by this process");
  // An ordinary download into the folder is enough to sweep the leftovers.
  ASSERT_TRUE(run_file("/home/u1/a.txt", "a.txt").ok());
  std::vector<std::string> expected = others;
  expected.push_back(live);
  expected.push_back("a.txt");
  std::sort(expected.begin(), expected.end());
  // Only the dead process's file is removed. The one carrying this process's pid is kept, because
  // that process still runs.
  EXPECT_EQ(local_names(), expected);
}

struct DotCase {
  const char* label;
  // Passed through home.expand, so "$HOME" forms and relative forms can share one table.
  const char* dest;  // below the home
};

void PrintTo(const DotCase& c, std::ostream* os) { *os << c.label; }

class DownloadDotTarget : public Download, public ::testing::WithParamInterface<DotCase> {};

TEST_P(DownloadDotTarget, IsRefusedAndNothingIsCreated) {
  svc.store().put_file(account, "a.txt", "abc");
  fs::create_directories(dir());
  // Snapshot of the whole home, so any folder created anywhere, such as "dl/new" in
  // ParentOfMissing, would be caught.
  const std::vector<std::string> before = test::file_names(home.root());
  auto answer = run({"/home/u1/a.txt", "a.txt", home.expand(GetParam().dest), "file", true,
                     std::nullopt, std::nullopt});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), transfers::kDotTargetText);
  expect_one_error(transfers::kDotTargetText);
  // The refusal comes before any request reaches the service.
  EXPECT_EQ(svc.log().size(), 0u);
  EXPECT_EQ(test::file_names(home.root()), before);
  EXPECT_THAT(local_names(), IsEmpty());
}

// Any "." or ".." component is refused, as is a relative path. This holds even where the path
// would resolve back inside dl, as "dl/./a.txt" does, and when the component comes last.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadDotTarget,
    ::testing::Values(DotCase{"Parent", "$HOME/dl/../escaped.txt"},
                      DotCase{"ParentOfMissing", "$HOME/dl/new/../../escaped.txt"},
                      DotCase{"Current", "$HOME/dl/./a.txt"}, DotCase{"Last", "$HOME/dl/sub/.."},
                      DotCase{"LastCurrent", "$HOME/dl/."}, DotCase{"Relative", "../a.txt"},
                      DotCase{"RelativeCurrent", "./a.txt"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- targets ---------------------------------------------------------------------------------

TEST_F(Download, WritesOverAnExistingFileWithoutUnique) {
  svc.store().put_file(account, "a.txt", "new content");
  // The old content is longer than the new, so a write that did not truncate would leave a tail
  // and fail the check below.
  home.write(dir() / "a.txt", "old content that was longer");
  ::chmod((dir() / "a.txt").c_str(), 0640);
  auto answer = run_file("/home/u1/a.txt", "a.txt");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, (dir() / "a.txt").string());
  EXPECT_EQ(home.read(dir() / "a.txt"), "new content");
  EXPECT_EQ(fs::status(dir() / "a.txt").permissions(), fs::perms(0640));
  // No temporary file is left beside the replaced one.
  EXPECT_THAT(local_names(), ElementsAre("a.txt"));
}

TEST_F(Download, MakesTheMissingFoldersOfTheTarget) {
  svc.store().put_file(account, "a.txt", "abc");
  auto answer = run(
      {"/home/u1/a.txt", "a.txt", (dir() / "x" / "y" / "a.txt").string(), "file", false, {}, {}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(home.read(dir() / "x" / "y" / "a.txt"), "abc");
}

TEST_F(Download, FailsOnAFolderAtTheTarget) {
  svc.store().put_file(account, "a.txt", "abc");
  // A folder occupies the exact target path.
  fs::create_directories(dir() / "a.txt");
  auto answer = run_file("/home/u1/a.txt", "a.txt");
  ASSERT_FALSE(answer.ok());
  // The error is the system's text for EISDIR, and the folder is neither replaced nor removed.
  EXPECT_EQ(answer.error(), os::system_error_text(EISDIR));
  expect_one_error(answer.error());
  EXPECT_TRUE(fs::is_directory(dir() / "a.txt"));
  EXPECT_THAT(local_names(), ElementsAre("a.txt"));
}

// --- events and bodies -----------------------------------------------------------------------

struct PositionCase {
  // index and count are the optional batch position passed in the request; files_done and
  // files_total are what the events must show.
  std::optional<uint64_t> index, count;
  uint64_t files_done, files_total;
};

class DownloadPosition : public Download, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(DownloadPosition, CountsTheFilesOfTheBatch) {
  const PositionCase& c = GetParam();
  // 3 MiB, so the body arrives in more than one piece.
  const std::string content = test::patterned_bytes(3 << 20);
  svc.store().put_file(account, "big.bin", content);
  auto answer = run({"/home/u1/big.bin", "big.bin", (dir() / "big.bin").string(), "file", false,
                     c.index, c.count});
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Comparing digests gives a short failure message instead of megabytes of bytes.
  EXPECT_EQ(test::sha256_hex(*home.read(dir() / "big.bin")), test::sha256_hex(content));
  auto events = recorder.events();
  expect_common(events, "big.bin", c.files_total);
  expect_streamed(events, content.size(), content.size(), c.files_done);
  EXPECT_GT(events.size(), 3u);  // one event per piece
}

// The index reads as 1-based. Index 3 of 5 reports filesDone 2 and filesTotal 5, while 0 of 0 and
// 1 of 1 both report like no position, 0 of 1.
INSTANTIATE_TEST_SUITE_P(Table, DownloadPosition,
                         ::testing::Values(PositionCase{std::nullopt, std::nullopt, 0, 1},
                                           PositionCase{0, 0, 0, 1}, PositionCase{1, 1, 0, 1},
                                           PositionCase{3, 5, 2, 5}));

// With a clock that does not move, every piece comes within the interval of the first.
TEST_F(Download, PiecesWithinTheIntervalGiveOneRunningEvent) {
  const std::string content = test::patterned_bytes(3 << 20);
  svc.store().put_file(account, "pics/big.bin", content);
  auto answer =
      transfers::download(state,
                          {"/home/u1/pics/big.bin", "big.bin", (dir() / "big.bin").string(), "file",
                           false, std::nullopt, std::nullopt},
                          recorder.sink(), test::frozen_clock());
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto events = recorder.events();
  // A frozen clock leaves only the opening event and the done event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["state"], "running");
  EXPECT_EQ(events[0]["done"], 0u);
  EXPECT_EQ(events[0]["total"], content.size());
  EXPECT_EQ(events[1]["state"], "done");
  EXPECT_EQ(events[1]["done"], content.size());

  test::EventRecorder folder_recorder;
  // A fresh recorder keeps the folder download's events separate from the file's.
  answer = transfers::download(state,
                               {"/home/u1/pics", "pics", (dir() / "pics.zip").string(), "folder",
                                false, std::nullopt, std::nullopt},
                               folder_recorder.sink(), test::frozen_clock());
  ASSERT_TRUE(answer.ok()) << answer.error();
  events = folder_recorder.events();
  ASSERT_EQ(events.size(), 3u);  // the check, the file begun, the end
  // The count is 1 because pics holds only big.bin in the store.
  EXPECT_EQ(events[0]["message"], "1 項目を ZIP にまとめています");
  // The event that starts the archive body carries no message, unlike the check event.
  EXPECT_TRUE(events[1]["message"].is_null());
  EXPECT_EQ(events[2]["state"], "done");
}

TEST_F(Download, SendsTheFileAsRequestedAndAnswersThePath) {
  // A name with a space, "#", "&" and a non-ASCII letter exercises the query encoding.
  svc.store().put_file(account, "docs/a b#&é.txt", "hello");
  auto answer = run_file("/home/u1/docs/a b#&é.txt", "a b#&é.txt");
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto requests = svc.log().requests_to("/api/download");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Every reserved byte, including "/", is percent-encoded, and "é" becomes its UTF-8 bytes
  // %C3%A9.
  EXPECT_EQ(requests[0].query, "path=%2Fhome%2Fu1%2Fdocs%2Fa%20b%23%26%C3%A9.txt");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(home.read(dir() / "a b#&é.txt"), "hello");
  auto events = recorder.events();
  // Three events: the opening one, a single piece of all 5 bytes, and done.
  ASSERT_EQ(events.size(), 3u);
  // Comparing dumps also fixes the key order and the set of keys. Elapsed varies between runs, so
  // its own value is spliced in.
  EXPECT_EQ(events[0].dump(),
            R"({"id":"dl-a b#&é.txt","name":"a b#&é.txt","kind":"download","done":0,"total":5,)"
            R"("state":"running","message":null,"filesDone":0,"filesTotal":1,"elapsed":)" +
                events[0]["elapsed"].dump() + "}");
  EXPECT_EQ(events[1]["done"], 5u);
  EXPECT_EQ(events[2]["state"], "done");
}

TEST_F(Download, ABodyWithoutLengthHasTotalZeroUntilDone) {
  const std::string content = test::patterned_bytes(2 << 20);
  svc.store().put_file(account, "c.bin", content);
  // The reply is sent without a Content-Length.
  svc.faults().add({.path = "/api/download", .no_length = true});
  auto answer = run_file("/home/u1/c.bin", "c.bin");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(home.read(dir() / "c.bin"), content);
  // The running events report total 0. expect_streamed still requires done and total to equal the
  // size in the final event.
  expect_streamed(recorder.events(), 0, content.size(), 0);
}

TEST_F(Download, AnEmptyFileGivesOneRunningEventAndAnEmptyFile) {
  svc.store().put_file(account, "empty", "");
  auto answer = run_file("/home/u1/empty", "empty");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(home.read(dir() / "empty"), "");
  auto events = recorder.events();
  // Only the opening running event and the done event appear, both with total 0.
  ASSERT_EQ(events.size(), 2u);
  expect_streamed(events, 0, 0, 0);
}

class DownloadHttps : public Download {
 protected:
  void SetUp() override { start(true); }
};

TEST_F(DownloadHttps, StreamsTheFile) {
  svc.store().put_file(account, "s.bin", test::patterned_bytes(1 << 20));
  auto answer = run_file("/home/u1/s.bin", "s.bin");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(home.read(dir() / "s.bin"), test::patterned_bytes(1 << 20));
}

// --- failures --------------------------------------------------------------------------------

struct StatusCase {
  const char* label;
  std::optional<Fault> fault;  // none: the service's own answer for a missing file
  const char* error;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

class DownloadStatus : public Download, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DownloadStatus, FailsWithTheErrorTextAndCreatesNothing) {
  // Without a fault, the service answers on its own.
  if (GetParam().fault) svc.faults().add(*GetParam().fault);
  svc.store().put_file(account, "there.txt", "x");
  auto answer =
      run_file(GetParam().fault ? "/home/u1/there.txt" : "/home/u1/missing.txt", "f.txt", true);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), GetParam().error);
  expect_one_error(GetParam().error);
  // unique was set, yet the failure leaves no name taken.
  EXPECT_THAT(local_names(), IsEmpty());
}

// A JSON string in "error" is used as it stands, even when empty. A body that is not JSON, or an
// "error" that is not a string, falls back to the fixed text with the status line.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadStatus,
    ::testing::Values(
        StatusCase{"NotFoundWithError", std::nullopt, "ファイルが見つかりません"},
        StatusCase{"EmptyErrorText",
                   Fault{.path = "/api/download", .status = 403, .body = R"({"error":""})"}, ""},
        StatusCase{"NotJson",
                   Fault{.path = "/api/download",
                         .status = 404,
                         .body = "<html>no</html>",
                         .content_type = "text/html"},
                   "ダウンロードに失敗しました (404 Not Found)"},
        StatusCase{"ErrorNotText",
                   Fault{.path = "/api/download", .status = 500, .body = R"({"error":7})"},
                   "ダウンロードに失敗しました (500 Internal Server Error)"},
        // Past the bound of an error body only the status counts, however the body ends.
        StatusCase{"ErrorBodyPastItsBound",
                   Fault{.path = "/api/download",
                         .status = 500,
                         .body = R"({"error":")" + std::string(service::kMaxErrorBodyBytes, 'a') +
                                 R"("})"},
                   "ダウンロードに失敗しました (500 Internal Server Error)"}),
    [](const auto& info) { return std::string(info.param.label); });

// An error status with a body that never ends: the file road, the archive and a preview
// copy (which streams the same way) read it up to its bound only, then the status decides.
TEST_F(Download, AnEndlessErrorBodyIsReadOnlyUpToItsBound) {
  svc.store().put_file(account, "a.bin", "x");
  svc.store().put_file(account, "pics/a.jpg", "y");
  // The body opens a JSON string and repeats "endless " without end, so it can never be parsed or
  // finish.
  const Fault endless{.path = "/api/download",
                      .status = 500,
                      .body = R"({"error":")",
                      .repeat = "endless ",
                      .repeat_bytes = Fault::kEndless,
                      .times = Fault::kAlways};
  svc.faults().add(endless);
  // Measures how far peak memory rises from this point on.
  const test::PeakMemory peak;
  auto file = run_file("/home/u1/a.bin", "a.bin");
  // The folder download also asks /api/download, and the fault applies to every request, so the
  // archive is hit too.
  auto zip = run({"/home/u1/pics", "pics", (dir() / "pics.zip").string(), "folder", true,
                  std::nullopt, std::nullopt});
  ASSERT_FALSE(file.ok()) << *file;
  ASSERT_FALSE(zip.ok()) << *zip;
  EXPECT_EQ(file.error(), "ダウンロードに失敗しました (500 Internal Server Error)");
  EXPECT_EQ(zip.error(), "ダウンロードに失敗しました (500 Internal Server Error)");
  // A rise under 64 MiB shows the endless body was not buffered whole.
  EXPECT_LT(peak.rise(), 64 * test::PeakMemory::kMiB);
  EXPECT_THAT(local_names(), IsEmpty());
}

// A reply whose two Content-Length headers differ does not say where its body ends: it is
// refused as a whole, and nothing of it is written.
TEST_F(Download, AReplyWithTwoDifferentLengthsIsRefused) {
  // A raw server lets the reply carry two conflicting Content-Length headers.
  test::RawServer server([](test::RawServer::Conn& c) {
    c.write(
        "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 12\r\n\r\n"
        "notes: 7 or 12?");
  });
  // Points the session at the raw server instead of the test service.
  Status stored = test::store_session_on(state, server.url(""),
                                         {service::Credential::Kind::BearerToken, token});
  ASSERT_TRUE(stored.ok()) << stored.error();
  home.write(dir() / "notes.txt", "the user's notes");
  // unique is false, so an accepted reply would replace the user's file.
  auto answer = run_file("/home/u1/notes.txt", "notes.txt", false);
  ASSERT_FALSE(answer.ok()) << *answer;
  // A substring match, since the returned error may carry more than the constant.
  EXPECT_THAT(answer.error(), ::testing::HasSubstr(net::kConflictingLength));
  EXPECT_EQ(home.read(dir() / "notes.txt"), "the user's notes");
  EXPECT_THAT(local_names(), ElementsAre("notes.txt"));
}

TEST_F(Download, ACutConnectionLeavesTheOldFileAndNoPartialFile) {
  svc.store().put_file(account, "a.bin", test::patterned_bytes(1 << 20));
  home.write(dir() / "a.bin", "the old file");
  // The connection is cut after 300000 of the 1 MiB body.
  svc.faults().add({.path = "/api/download", .cut_after = 300'000});
  auto answer = run_file("/home/u1/a.bin", "a.bin");
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(home.read(dir() / "a.bin"), "the old file");
  EXPECT_THAT(local_names(), ElementsAre("a.bin"));
  auto events = recorder.events();
  ASSERT_GE(events.size(), 2u);
  // The opening event already knew the full length.
  EXPECT_EQ(events.front()["total"], 1u << 20);
  EXPECT_EQ(events.back()["state"], "error");
  EXPECT_EQ(events.back()["message"], answer.error());
  // The error event resets done and total to 0, like every other failure here.
  EXPECT_EQ(events.back()["done"], 0u);
  EXPECT_EQ(events.back()["total"], 0u);
}

TEST_F(Download, ACutConnectionWithUniqueLeavesNoFileOfItsOwn) {
  svc.store().put_file(account, "a.bin", test::patterned_bytes(1 << 20));
  home.write(dir() / "a.bin", "the old file");
  svc.faults().add({.path = "/api/download", .cut_after = 300'000});
  ASSERT_FALSE(run_file("/home/u1/a.bin", "a.bin", true).ok());
  // The free name chosen for a unique download is not left behind after the cut.
  EXPECT_THAT(local_names(), ElementsAre("a.bin"));  // the name taken for it is given back
}

TEST_F(Download, WithoutSessionAnswersTheSessionTextAndSendsNothing) {
  // A default AppState has no session.
  service::AppState empty;
  auto answer = transfers::download(
      empty, {"/home/u1/a", "a", (dir() / "a").string(), "file", false, {}, {}}, recorder.sink());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "未接続です。ログインしてください");
  // No event at all is sent, unlike the failures above, which each send one error event.
  EXPECT_THAT(recorder.events(), IsEmpty());
  EXPECT_EQ(svc.log().size(), 0u);
}

// --- folders ---------------------------------------------------------------------------------

struct CheckCase {
  const char* label;
  int status;
  const char* body;
  // When set, the check refuses the archive and the command fails with this message.
  std::optional<std::string> refused;    // the command fails with this message
  // When set, the first event is the announcement carrying this message and announced_total.
  std::optional<std::string> announced;  // the check event's message
  uint64_t announced_total = 0;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class DownloadFolderCheck : public Download, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DownloadFolderCheck, FollowsTheCheckReply) {
  const CheckCase& c = GetParam();
  svc.store().put_file(account, "pics/a.jpg", "jpeg");
  // The fault answers the check request. The archive request that follows gets the service's real
  // reply, as the successful cases need.
  svc.faults().add({.path = "/api/download", .method = "GET", .status = c.status, .body = c.body});
  auto answer =
      run({"/home/u1/pics", "pics", (dir() / "pics.zip").string(), "folder", false, 2, 4});
  auto events = recorder.events();
  expect_common(events, "pics", 4);
  auto requests = svc.log().requests_to("/api/download");
  ASSERT_GE(requests.size(), 1u);
  // The first request is always the check, marked by check=1.
  EXPECT_EQ(requests[0].query, "type=folder&check=1&path=%2Fhome%2Fu1%2Fpics");
  if (c.refused) {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), *c.refused);
    expect_one_error(*c.refused, 1);
    // The error from a refused check reports elapsed as exactly 0.0.
    EXPECT_EQ(events[0]["elapsed"].dump(), "0.0");
    // A refused check sends no archive request and writes nothing.
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_THAT(local_names(), IsEmpty());
    return;
  }
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_EQ(requests.size(), 2u);
  // The archive request is the same query without check=1.
  EXPECT_EQ(requests[1].query, "type=folder&path=%2Fhome%2Fu1%2Fpics");
  std::vector<ordered_json> streamed = events;
  if (c.announced) {
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["state"], "running");
    EXPECT_EQ(events[0]["message"], *c.announced);
    EXPECT_EQ(events[0]["done"], 0u);
    EXPECT_EQ(events[0]["total"], c.announced_total);
    EXPECT_EQ(events[0]["filesDone"], 1u);
    EXPECT_EQ(events[0]["elapsed"].dump(), "0.0");
    // The announcement is dropped, so the rest can be checked as an ordinary stream.
    streamed.erase(streamed.begin());
  }
  const uint64_t size = fs::file_size(dir() / "pics.zip");
  expect_streamed(streamed, size, size, 1);
}

// Only "ok" being exactly false refuses, using "error" when it is a string, even an empty one, and
// the fixed text otherwise. Anything else goes on, with count 0 when absent, and size is used only
// when it is a non-negative integer. A non-200 check skips the announcement but still downloads.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFolderCheck,
    ::testing::Values(
        CheckCase{"OkFalse", 200, R"({"ok":false})", "ZIP を作成できません"},
        CheckCase{"OkFalseEmptyError", 200, R"({"ok":false,"error":""})", ""},
        CheckCase{"OkFalseNumberError", 200, R"({"ok":false,"error":5})", "ZIP を作成できません"},
        CheckCase{"OkFalseWithError", 200, R"({"ok":false,"error":"大きすぎます"})",
                  "大きすぎます"},
        CheckCase{"OkAsText", 200, R"({"ok":"false"})", std::nullopt,
                  "0 項目を ZIP にまとめています"},
        CheckCase{"OkTrue", 200, R"({"ok":true,"count":4,"size":123})", std::nullopt,
                  "4 項目を ZIP にまとめています", 123},
        CheckCase{"FractionalSize", 200, R"({"ok":true,"count":3,"size":1.5})", std::nullopt,
                  "3 項目を ZIP にまとめています"},
        CheckCase{"NegativeSize", 200, R"({"ok":true,"count":2,"size":-1})", std::nullopt,
                  "2 項目を ZIP にまとめています"},
        CheckCase{"Null", 200, "null", std::nullopt, "0 項目を ZIP にまとめています"},
        CheckCase{"Text", 200, R"("ok")", std::nullopt, "0 項目を ZIP にまとめています"},
        CheckCase{"List", 200, "[1,2]", std::nullopt, "0 項目を ZIP にまとめています"},
        CheckCase{"NotFound", 404, R"({"error":"x"})", std::nullopt, std::nullopt},
        CheckCase{"ServerError", 500, "<html></html>", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// The command line's output, or nothing when it fails.
std::optional<std::string> run_command(const std::string& command) {
  // The shell runs the command; only its standard output is read.
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // A non-zero exit status gives nothing, so a failing unzip makes the assertions below fail.
  return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

TEST_F(Download, AFolderArrivesAsTheServicesZipArchive) {
  const std::string photo = test::patterned_bytes(200'000);
  svc.store().put_file(account, "pics/a.jpg", photo);
  svc.store().put_file(account, "pics/sub/メモ.txt", "note");
  // An empty folder, so the archive must keep an entry for it.
  svc.store().put_folder(account, "pics/empty");
  auto answer = run({"/home/u1/pics", "pics", (dir() / "pics.zip").string(), "folder", true,
                     std::nullopt, std::nullopt});
  ASSERT_TRUE(answer.ok()) << answer.error();
  const std::string zip = (dir() / "pics.zip").string();
  EXPECT_EQ(*answer, zip);

  auto events = recorder.events();
  ASSERT_GE(events.size(), 3u);
  const uint64_t size = fs::file_size(zip);
  // The check reports a count of 4 for this tree, and its size becomes the total of the
  // announcement.
  EXPECT_EQ(events[0]["message"], "4 項目を ZIP にまとめています");
  EXPECT_EQ(events[0]["total"], size);
  // Without a batch position, filesDone stays 0 throughout the stream.
  expect_streamed({events.begin() + 1, events.end()}, size, size, 0);

  // unzip -t tests every entry's data, and -q keeps its output quiet.
  ASSERT_TRUE(run_command("unzip -tq '" + zip + "'")) << "not a sound ZIP archive";
  // -p extracts the entry to standard output, so its bytes can be compared directly.
  EXPECT_EQ(run_command("unzip -p '" + zip + "' a.jpg"), photo);
  EXPECT_EQ(run_command("unzip -p '" + zip + "' 'sub/メモ.txt'"), "note");
  auto listing = run_command("unzip -Z1 '" + zip + "'");
  ASSERT_TRUE(listing);
  // -Z1 lists one name per line, and a folder entry ends in "/".
  EXPECT_THAT(*listing, ::testing::HasSubstr("empty/"));
}

}  // namespace
}  // namespace cv
