// Uploads against the test service over real sockets: single requests and chunks at the size
// limits, what the service received and joined, the folder requests of a dropped tree, the
// events of every file, and the failures that must fail one file and let the batch go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>

#include "os/sys_error.hpp"
#include "support/transfer_test_support.hpp"
#include "transfers/upload.hpp"
#include "util/fnv1a.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using testsvc::Fault;

// The size cases below sit on both sides of this bound and at twice it, since it decides single
// request against chunks.
constexpr uint64_t kChunk = transfers::kUploadChunkSize;

// --- pure helpers ----------------------------------------------------------------------------

struct ComponentCase {
  const char* path;
  // nullopt when the path has no usable last name.
  std::optional<std::string> name;
};

class LastComponent : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(LastComponent, IsTheNameOfThePath) {
  EXPECT_EQ(transfers::last_component(GetParam().path), GetParam().name);
}

// A trailing "/" or "/." is skipped, giving the folder's name. "/", "" and a path ending in ".."
// give none. A byte that is not valid UTF-8 becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(Table, LastComponent,
                         ::testing::Values(ComponentCase{"/a/b.txt", "b.txt"},
                                           ComponentCase{"/a/b/", "b"}, ComponentCase{"a", "a"},
                                           ComponentCase{"/a/b/.", "b"},
                                           ComponentCase{"/", std::nullopt},
                                           ComponentCase{"", std::nullopt},
                                           ComponentCase{"/a/..", std::nullopt},
                                           ComponentCase{"/x/\xff.bin", "\xEF\xBF\xBD.bin"}));

// Each entry has root "/x" and a relative path. rel_parent_dir drops the last part of the path and
// gives nullopt for a top-level file. The folder list holds each folder only once ("Photos" has
// two files) and only folders that hold a file directly: A/B/C appears, but A and A/B do not.
// Shallower folders come first; within depth one, "B" comes before "Photos" even though "Photos"
// appears first in the input.
TEST(RemoteFolders, AreTheFoldersThatHoldFilesOnceEachParentsFirst) {
  std::vector<transfers::UploadEntry> entries;
  for (const char* rel :
       {"A/B/C/f.txt", "Photos/a.jpg", "Photos/2024/b.jpg", "top.txt", "Photos/x.jpg", "B/z"})
    entries.push_back({"/x", rel, 0});
  EXPECT_EQ(transfers::rel_parent_dir(entries[0]), "A/B/C");
  EXPECT_EQ(transfers::rel_parent_dir(entries[3]), std::nullopt);
  EXPECT_THAT(transfers::remote_folders(entries),
              ElementsAre("B", "Photos", "Photos/2024", "A/B/C"));
}

// The depth is the number of slashes. At each depth the input order stays: "b" before "a", "z/y"
// before "c/d", so the sort must be stable.
TEST(SortByDepth, KeepsTheOrderWithinOneDepth) {
  std::vector<std::string> folders = {"z/y", "b", "a/b/c", "a", "c/d"};
  transfers::sort_by_depth(folders);
  EXPECT_THAT(folders, ElementsAre("b", "a", "z/y", "c/d", "a/b/c"));
}

// The bound of one batch counts files only, over every dropped path together.
TEST(CollectDropped, RefusesABatchAboveItsBoundWithAClearError) {
  test::TempFolder folder;
  for (const char* rel : {"F/a", "F/b", "F/sub/c", "G/d", "one", "two"}) folder.write(rel, "x");
  const auto p = [&](const char* rel) { return (folder.root() / rel).string(); };
  struct Case {
    std::vector<std::string> paths;
    size_t bound;
    bool taken;
  };
  // F holds three files (a, b, sub/c), F and G together hold four, and "one", "two" and F make
  // five. Folders are not counted, and the order of the paths does not change whether a bound of
  // four refuses the batch.
  for (const Case& c :
       {Case{{p("F")}, 3, true}, Case{{p("F")}, 2, false}, Case{{p("F"), p("G")}, 4, true},
        Case{{p("F"), p("G")}, 3, false}, Case{{p("one"), p("two"), p("F")}, 4, false},
        Case{{p("F"), p("one"), p("two")}, 4, false}, Case{{p("one"), p("two")}, 2, true}}) {
    auto entries = transfers::collect_dropped(c.paths, c.bound);
    ASSERT_EQ(entries.ok(), c.taken) << c.paths.size() << " paths, bound " << c.bound;
    if (!entries.ok()) {
      // The error text includes the bound that was passed in.
      EXPECT_EQ(entries.error(), "アップロードするファイルが多すぎます（一度に " +
                                     std::to_string(c.bound) + " 件まで）");
    }
  }
}

// --- batches against the service -------------------------------------------------------------

class Upload : public test::TransferFixture {
 protected:
  // Writes the file under src in the home folder and returns its path, so it can be passed to run.
  fs::path local(const std::string& rel, std::string_view content) {
    return home.write(home.root() / "src" / rel, content);
  }
  fs::path src(const std::string& rel = "") const { return home.root() / "src" / rel; }

  // Every event is seen unless a test paces them: the pacing has tests of its own.
  Result<json> run(const std::vector<fs::path>& paths, const std::string& dir,
                   transfers::TimeSource clock = test::unpaced_clock()) {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    // Paths become strings because run_upload takes texts. The default clock keeps the throttle
    // from dropping events.
    return transfers::run_upload(state, texts, dir, recorder.sink(), clock);
  }

  // Bodies come back in the order the service logged them, so tests can check the order of folder
  // creation.
  std::vector<json> mkdir_bodies() {
    std::vector<json> out;
    for (const auto& r : svc.log().requests_to("/api/mkdir")) out.push_back(json::parse(r.body));
    return out;
  }

  // The events of one file: the "done" values of its running events, then its final event.
  struct FileEvents {
    std::vector<uint64_t> running_done;
    ordered_json final_event;
  };
  // Starts with one empty group. Each event that is not "running" ends the current file and opens
  // a new group, and the last, empty group is removed at the end. Each event is also checked for
  // kind "upload", an id of "ul-" plus its name, and, for running events, a null message.
  std::vector<FileEvents> per_file() {
    std::vector<FileEvents> files(1);
    for (const auto& e : recorder.events()) {
      EXPECT_EQ(e["kind"], "upload");
      EXPECT_EQ(e["id"], "ul-" + e["name"].get<std::string>());
      if (e["state"] == "running") {
        EXPECT_TRUE(e["message"].is_null());
        files.back().running_done.push_back(e["done"]);
      } else {
        files.back().final_event = e;
        files.emplace_back();
      }
    }
    files.pop_back();
    return files;
  }

  // The chunked upload the service finalized most recently for this account.
  const testsvc::ChunkedUpload& last_finalized(testsvc::Account& a) {
    EXPECT_FALSE(a.finalized_uploads.empty());
    return a.finalized_uploads.back();
  }
};

struct SizeCase {
  uint64_t size;
  size_t single_requests;
  size_t chunks;
  // The done values, in order, of the file's running events before its final event.
  std::vector<uint64_t> running_done;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class UploadSize : public Upload, public ::testing::WithParamInterface<SizeCase> {};

// The report must be ok with one file uploaded. The stored bytes are compared by SHA-256, and the
// request counts show which way the file went.
TEST_P(UploadSize, GoesInOneRequestUpToTheChunkSizeAndInChunksAbove) {
  const SizeCase& c = GetParam();
  const std::string content = test::patterned_bytes(c.size);
  fs::path file = local("f.bin", content);
  auto report = run({file}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(compact(*report), R"({"dir":"/home/u1","errors":[],"total":1,"uploaded":1})");

  EXPECT_EQ(svc.log().requests_to("/api/upload").size(), c.single_requests);
  EXPECT_EQ(svc.log().requests_to("/api/upload-chunk").size(), c.chunks);
  EXPECT_EQ(svc.log().requests_to("/api/upload-finalize").size(), c.chunks ? 1u : 0u);
  auto stored = remote_file("/home/u1/f.bin");
  ASSERT_TRUE(stored);
  EXPECT_EQ(test::sha256_hex(*stored), test::sha256_hex(content));
  if (c.chunks) {
    svc.store().with_account(account, [&](testsvc::Account& a) {
      const auto& u = last_finalized(a);
      EXPECT_EQ(u.total, c.chunks);
      EXPECT_EQ(u.arrival.size(), c.chunks);
      EXPECT_EQ(u.path, "/home/u1/f.bin");
      EXPECT_THAT(u.upload_id, ::testing::MatchesRegex("u[0-9]+_[0-9]+"));
      // The hashed text is the remote path followed by the name ("/home/u1/f.bin" + "f.bin"), so
      // the upload id hashes the file's remote path.
      EXPECT_THAT(u.upload_id,
                  ::testing::EndsWith("_" + std::to_string(fnv1a64("/home/u1/f.binf.bin"))));
    });
  }

  auto files = per_file();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].running_done, c.running_done);
  EXPECT_EQ(files[0].final_event["state"], "done");
  EXPECT_TRUE(files[0].final_event["message"].is_null());
  EXPECT_EQ(files[0].final_event["done"], c.size);
  EXPECT_EQ(files[0].final_event["filesDone"], 1u);
  // total is the size of the whole batch and filesTotal its file count; both stay the same from
  // the first event to the last.
  for (const auto& e : recorder.events()) {
    EXPECT_EQ(e["total"], c.size);
    EXPECT_EQ(e["filesTotal"], 1u);
    EXPECT_EQ(e["name"], "f.bin");
  }
}

// 0, 1 and exactly kChunk bytes go in one request: running events at 0, then twice at the size.
// kChunk+1 and 2*kChunk each take two chunks: the first running event comes after chunk 0, at
// kChunk, with no event at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadSize,
    ::testing::Values(SizeCase{0, 1, 0, {0, 0, 0}}, SizeCase{1, 1, 0, {0, 1, 1}},
                      SizeCase{kChunk, 1, 0, {0, kChunk, kChunk}},
                      SizeCase{kChunk + 1, 0, 2, {kChunk, kChunk + 1, kChunk + 1}},
                      SizeCase{2 * kChunk, 0, 2, {kChunk, 2 * kChunk, 2 * kChunk}}));

// 6*kChunk + 12345 bytes make 7 chunks. The dir "/home/u1/" ends with a slash and must still name
// the same folder.
TEST_F(Upload, SendsSevenChunksAtMostFourAheadAndJoinsThemInOrder) {
  const uint64_t size = 6 * kChunk + 12345;
  const std::string content = test::patterned_bytes(size, 7);
  auto report = run({local("seven.bin", content)}, "/home/u1/");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT((*report)["errors"], IsEmpty());
  svc.store().with_account(account, [&](testsvc::Account& a) {
    const auto& u = last_finalized(a);
    EXPECT_EQ(u.total, 7u);
    EXPECT_THAT(u.arrival, UnorderedElementsAre(0u, 1u, 2u, 3u, 4u, 5u, 6u));
    auto pos = [&](uint64_t i) {
      return std::find(u.arrival.begin(), u.arrival.end(), i) - u.arrival.begin();
    };
    // If chunk i+4 arrives before chunk i, five were out at once. For i from 0 to 2 this checks
    // that chunks 4, 5 and 6 came after chunks 0, 1 and 2.
    for (uint64_t i = 0; i + 4 < 7; ++i)
      EXPECT_GT(pos(i + 4), pos(i)) << "chunk " << i + 4 << " before " << i << " ended";
  });
  EXPECT_EQ(test::sha256_hex(*remote_file("/home/u1/seven.bin")), test::sha256_hex(content));
  auto files = per_file();
  ASSERT_EQ(files.size(), 1u);
  // One running event after each of the first six chunks, then two at the full size, the second
  // after the seventh chunk.
  EXPECT_THAT(files[0].running_done, ElementsAre(kChunk, 2 * kChunk, 3 * kChunk, 4 * kChunk,
                                                 5 * kChunk, 6 * kChunk, size, size));
}

// With a clock that does not move, each file sends its first "running" event and its end.
TEST_F(Upload, EventsWithinTheIntervalGiveOneRunningEventPerFile) {
  // done adds up over the whole batch. a.txt ends at 2. The big file's one running event is at
  // 2+kChunk, after its first chunk, and it ends at 2+size. b.txt starts at 2+size and ends 3
  // bytes later.
  const uint64_t size = 3 * kChunk + 5;
  local("B/a.txt", "aa");
  local("B/b.txt", "bbb");
  local("B/big.bin", test::patterned_bytes(size));
  auto report =
      run({src("B/a.txt"), src("B/big.bin"), src("B/b.txt")}, "/home/u1", test::frozen_clock());
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["uploaded"], 3);
  auto files = per_file();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_THAT(files[0].running_done, ElementsAre(0u));
  EXPECT_EQ(files[0].final_event["done"], 2u);
  EXPECT_THAT(files[1].running_done, ElementsAre(2 + kChunk));
  EXPECT_EQ(files[1].final_event["done"], 2 + size);
  EXPECT_THAT(files[2].running_done, ElementsAre(2 + size));
  EXPECT_EQ(files[2].final_event["done"], 2 + size + 3);
  for (const auto& f : files) EXPECT_EQ(f.final_event["state"], "done");
}

// Docs already exists on the service. Dropping Photos asks for Photos under "/home/u1/Docs/" (the
// dir as given) and then 2024 under ".../Docs/Photos", parent before child. The total of 12 is the
// two six-byte files.
TEST_F(Upload, CreatesTheFoldersOfADroppedTreeFirst) {
  svc.store().put_folder(account, "Docs");
  local("Photos/a.jpg", "jpeg a");
  local("Photos/2024/b.jpg", "jpeg b");
  auto report = run({src("Photos")}, "/home/u1/Docs/");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["uploaded"], 2);
  EXPECT_EQ((*report)["dir"], "/home/u1/Docs/");
  EXPECT_THAT(mkdir_bodies(),
              ElementsAre(json{{"name", "Photos"}, {"path", "/home/u1/Docs/"}},
                          json{{"name", "2024"}, {"path", "/home/u1/Docs/Photos"}}));
  EXPECT_EQ(remote_file("/home/u1/Docs/Photos/a.jpg"), "jpeg a");
  EXPECT_EQ(remote_file("/home/u1/Docs/Photos/2024/b.jpg"), "jpeg b");
  // Every folder request comes before the first file.
  auto requests = svc.log().requests();
  auto first_upload = std::find_if(requests.begin(), requests.end(),
                                   [](auto& r) { return r.path == "/api/upload"; });
  EXPECT_TRUE(
      std::none_of(first_upload, requests.end(), [](auto& r) { return r.path == "/api/mkdir"; }));
  EXPECT_EQ(recorder.events().back()["total"], 12u);
}

// Only C is requested, with "A/B" in its path; A and B are never asked for separately.
TEST_F(Upload, RequestsOnlyTheFolderThatHoldsAFile) {
  local("A/B/C/f.txt", "f");
  auto report = run({src("A")}, "/home/u1/Docs/");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT(mkdir_bodies(), ElementsAre(json{{"name", "C"}, {"path", "/home/u1/Docs/A/B"}}));
  EXPECT_EQ(remote_file("/home/u1/Docs/A/B/C/f.txt"), "f");
}

// An empty dir puts the files in the home folder, and the folder request carries an empty path.
TEST_F(Upload, IntoTheRootWithAnEmptyDir) {
  local("a.txt", "top");
  local("F/b.txt", "in F");
  auto report = run({src("a.txt"), src("F")}, "");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(remote_file("/home/u1/a.txt"), "top");
  EXPECT_THAT(mkdir_bodies(), ElementsAre(json{{"name", "F"}, {"path", ""}}));
}

// The service stores the name the user's file has, whatever bytes it holds, by the single
// request as by chunks; only names the single request cannot carry as they are leave it.
TEST_F(Upload, StoresEveryNameAsItIsByEitherRoad) {
  // The names hold quotes, CR, LF, percent signs, backslashes and Japanese text. Each name is sent
  // in three folders: empty files, 7-byte files, and files one byte over the chunk size, which
  // must go by chunks.
  const std::vector<std::string> names = {
      "small\"quote.bin", "cr\rin.bin",      "lf\nin.bin",          "\"%0D\r\n\\é.bin",
      "literal%22.bin",   "back\\slash.bin", "日本語 ファイル.txt", "plain.bin"};
  struct Road {
    std::string folder;
    uint64_t size;
  };
  const Road roads[] = {{"empty", 0}, {"small", 7}, {"large", kChunk + 1}};
  std::vector<fs::path> paths;
  for (const Road& road : roads) {
    for (const auto& name : names)
      local(road.folder + "/" + name, test::patterned_bytes(road.size));
    paths.push_back(src(road.folder));
  }
  auto report = run(paths, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT((*report)["errors"], IsEmpty());

  for (const Road& road : roads) {
    SCOPED_TRACE(road.folder);
    for (const auto& name : names)
      EXPECT_EQ(remote_file("/home/u1/" + road.folder + "/" + name),
                test::patterned_bytes(road.size))
          << name;
    std::vector<std::string> stored;
    svc.store().with_account(account, [&](testsvc::Account& a) {
      // Lists every node directly under the resolved folder, by prefix. If the folder did not
      // resolve, "?/" matches no node and the check below fails.
      const std::string folder = a.resolve("/home/u1/" + road.folder).value_or("?") + "/";
      for (const auto& [path, node] : a.nodes)
        if (path.rfind(folder, 0) == 0) stored.push_back(path.substr(folder.size()));
    });
    EXPECT_THAT(stored, UnorderedElementsAreArray(names));
  }
  // Names the single request carries as they are (the last four) still go that way, empty or
  // small.
  EXPECT_EQ(svc.log().requests_to("/api/upload").size(), 2 * 4u);
}

// Three inputs each hold no file: a folder with only an empty subfolder, paths that do not exist,
// and an empty list. Each gives the same error, before any request or event.
TEST_F(Upload, FailsWithoutFilesAndSendsNothing) {
  fs::create_directories(src("empty/inner"));
  for (const auto& paths :
       std::vector<std::vector<fs::path>>{{src("empty")}, {src("missing"), "/no/such/path"}, {}}) {
    auto report = run(paths, "/home/u1");
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "アップロードするファイルがありません");
  }
  EXPECT_EQ(svc.log().size(), 0u);
  EXPECT_THAT(recorder.events(), IsEmpty());
}

// Missing paths and empty folders next to a file are skipped silently: they appear neither in
// errors nor in total, and no folder request is made.
TEST_F(Upload, PassesOverMissingPathsAndEmptyFoldersBesideFiles) {
  fs::create_directories(src("empty"));
  auto report = run({src("missing"), src("empty"), local("a.txt", "a")}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(compact(*report), R"({"dir":"/home/u1","errors":[],"total":1,"uploaded":1})");
  EXPECT_THAT(mkdir_bodies(), IsEmpty());
}

// A fresh AppState has no session, so the upload stops with the login text before it reads or
// sends anything.
TEST_F(Upload, WithoutSessionAnswersTheSessionTextAndSendsNothing) {
  service::AppState empty;
  auto report =
      transfers::run_upload(empty, {local("a.txt", "a").string()}, "/home/u1", recorder.sink());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "未接続です。ログインしてください");
  EXPECT_EQ(svc.log().size(), 0u);
  EXPECT_THAT(recorder.events(), IsEmpty());
}

// Every single request is refused with 403. The error text comes from the reply's JSON and is
// prefixed with the file name. The report is still ok. Total is 5 (2+3+0), and since no bytes are
// counted, done and filesDone stay 0 in every final event.
TEST_F(Upload, EveryFileFailingStillAnswersAReport) {
  svc.faults().add({.path = "/api/upload",
                    .status = 403,
                    .body = R"({"error":"権限がありません"})",
                    .times = Fault::kAlways});
  auto report = run({local("a.txt", "aa"), local("b.txt", "bbb"), local("c.txt", "")}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(compact(*report),
            R"({"dir":"/home/u1","errors":["a.txt: 権限がありません","b.txt: 権限がありません",)"
            R"("c.txt: 権限がありません"],"total":3,"uploaded":0})");
  auto files = per_file();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    EXPECT_THAT(f.running_done, ElementsAre(0u));  // the file was read, then its request failed
    EXPECT_EQ(f.final_event["state"], "error");
    EXPECT_EQ(f.final_event["done"], 0u);
    EXPECT_EQ(f.final_event["total"], 5u);
    EXPECT_EQ(f.final_event["filesDone"], 0u);
    EXPECT_EQ(f.final_event["filesTotal"], 3u);
  }
  EXPECT_EQ(files[1].final_event["message"], "b.txt: 権限がありません");
}

// Only the first request fails here. The reply is HTML, so the error text is built from the status
// line. Both files share the id "ul-x.txt", and each has its own final event.
TEST_F(Upload, EachFileOfTheSameNameEndsWithItsOwnResult) {
  local("X/a/x.txt", "first!");
  local("X/b/x.txt", "second");
  svc.faults().add(
      {.path = "/api/upload", .status = 500, .body = "<html>", .content_type = "text/html"});
  auto report = run({src("X")}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["uploaded"], 1);
  EXPECT_EQ((*report)["errors"],
            json::array({"x.txt: サーバーエラー (500 Internal Server Error)"}));
  auto files = per_file();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].final_event["id"], "ul-x.txt");
  EXPECT_EQ(files[0].final_event["state"], "error");
  EXPECT_EQ(files[1].final_event["id"], "ul-x.txt");
  EXPECT_EQ(files[1].final_event["state"], "done");
  EXPECT_TRUE(files[1].final_event["message"].is_null());
  EXPECT_EQ(files[1].final_event["filesDone"], 1u);  // counts the files sent, not the files ended
  EXPECT_EQ(files[1].final_event["done"], 6u);       // the failed file's bytes are not counted
  EXPECT_EQ(files[1].final_event["total"], 12u);
}

TEST_F(Upload, AChunkRefusedFailsTheFileAndTheBatchGoesOn) {
  const uint64_t size = 5 * kChunk + 1000;
  // Only chunk index 2 is refused. 5*kChunk + 1000 bytes make six chunks.
  svc.faults().add({.path = "/api/upload-chunk",
                    .form_part = std::pair<std::string, std::string>{"index", "2"},
                    .status = 500,
                    .body = R"({"error":"チャンクを保存できません"})"});
  auto report =
      run({local("big.bin", test::patterned_bytes(size)), local("small.txt", "small")}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(
      compact(*report),
      R"({"dir":"/home/u1","errors":["big.bin: チャンクを保存できません"],"total":2,"uploaded":1})");
  EXPECT_EQ(remote_file("/home/u1/small.txt"), "small");
  EXPECT_FALSE(remote_file("/home/u1/big.bin"));
  // The chunk tasks already started run to their end; nothing finalizes the upload.
  ASSERT_TRUE(svc.log().wait_for(6 + 1, std::chrono::seconds(30)));
  EXPECT_EQ(svc.log().requests_to("/api/upload-chunk").size(), 6u);
  EXPECT_THAT(svc.log().requests_to("/api/upload-finalize"), IsEmpty());
  auto files = per_file();
  ASSERT_EQ(files.size(), 2u);
  // Only chunks 0 and 1 are counted before the failure. small.txt's done starts at 0 because the
  // failed file's bytes are dropped from the batch count.
  EXPECT_THAT(files[0].running_done, ElementsAre(kChunk, 2 * kChunk));
  EXPECT_EQ(files[0].final_event["message"], "big.bin: チャンクを保存できません");
  EXPECT_THAT(files[1].running_done, ElementsAre(0u, 5u, 5u));
  EXPECT_EQ(files[1].final_event["state"], "done");
}

struct ChangeCase {
  const char* label;
  bool grow;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class UploadChangingFile : public Upload, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(UploadChangingFile, FailsInsteadOfSendingSomethingElse) {
  // 4*kChunk + 100 bytes make five chunks, so the fifth is read only after a slot in the window of
  // four is free.
  const uint64_t size = 4 * kChunk + 100;
  fs::path file = local("f.bin", test::patterned_bytes(size));
  // Chunk 0's reply is held back until the file has changed, while chunks 1 to 3 are out and
  // chunk 4 is not read yet.
  std::promise<void> changed;
  std::shared_future<void> changed_future = changed.get_future().share();
  svc.faults().add(
      {.path = "/api/upload-chunk",
       .form_part = std::pair<std::string, std::string>{"index", "0"},
       .hold = [changed_future] { changed_future.wait_for(std::chrono::seconds(30)); }});
  // Runs the upload on its own thread, so this thread can change the file while chunk 0's reply is
  // held.
  auto running = std::async(std::launch::async, [&] { return run({file}, "/home/u1"); });
  // Four logged requests means chunks 0 to 3 are out. Then the file grows by four bytes or shrinks
  // to exactly three chunks.
  EXPECT_TRUE(svc.log().wait_for(4, std::chrono::seconds(30)));
  if (GetParam().grow) {
    std::ofstream(file, std::ios::app) << "more";
  } else {
    fs::resize_file(file, 3 * kChunk);
  }
  changed.set_value();
  auto report = running.get();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["errors"],
            json::array({"f.bin: アップロード中にファイルの長さが変わりました"}));
  EXPECT_EQ((*report)["uploaded"], 0);
  // After the length check fails, nothing finalizes the upload and no file appears on the service.
  EXPECT_THAT(svc.log().requests_to("/api/upload-finalize"), IsEmpty());
  EXPECT_FALSE(remote_file("/home/u1/f.bin"));
}

INSTANTIATE_TEST_SUITE_P(Table, UploadChangingFile,
                         ::testing::Values(ChangeCase{"Grows", true}, ChangeCase{"Shrinks", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Upload, AFileLongerThanItsLengthFailsInItsRead) {
  // The system reports no length for its process files, which still hold bytes.
  auto report = run({"/proc/self/status"}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["errors"],
            json::array({"status: アップロード中にファイルの長さが変わりました"}));
  EXPECT_THAT(svc.log().requests_to("/api/upload"), IsEmpty());
  auto files = per_file();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0].running_done, IsEmpty());  // only the final event
}

TEST_F(Upload, AFileDeletedBeforeItsTurnFailsWithTheSystemsText) {
  fs::path a = local("a.txt", "aaaa");
  fs::path b = local("b.txt", "bbbbbb");
  // Each single request is delayed 400 ms, so b.txt can be removed after a.txt's request is logged
  // and before b.txt is opened.
  svc.faults().add({.path = "/api/upload", .delay = std::chrono::milliseconds(400)});
  auto running = std::async(std::launch::async, [&] { return run({a, b}, "/home/u1"); });
  ASSERT_TRUE(svc.log().wait_for(1, std::chrono::seconds(30)));
  fs::remove(b);
  auto report = running.get();
  ASSERT_TRUE(report.ok()) << report.error();
  // The error is the system's text for ENOENT. b's final done is 4, only a's bytes, and total is
  // 10 because both sizes were counted when the batch was collected.
  EXPECT_EQ((*report)["errors"], json::array({"b.txt: " + os::system_error_text(ENOENT)}));
  auto files = per_file();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_THAT(files[1].running_done, IsEmpty());
  EXPECT_EQ(files[1].final_event["done"], 4u);
  EXPECT_EQ(files[1].final_event["total"], 10u);
}

// back and self make loops. again leads to a folder already inside the tree and is not uploaded a
// second time. one and two both lead to shared, which is uploaded once. x.lnk is uploaded as a
// plain file. Total 4 is x.txt, x.lnk, y.txt and s.txt.
TEST_F(Upload, SendsEveryFolderOnceAtItsOwnPlaceAndALinkedOneOnce) {
  local("shared/s.txt", "s");  // outside the dropped folder
  local("L/x.txt", "x");
  local("L/sub/y.txt", "y");
  fs::create_directory_symlink("..", src("L/sub/back"));       // a loop to the dropped folder
  fs::create_directory_symlink(".", src("L/sub/self"));        // a loop to itself
  fs::create_directory_symlink(src("L/sub"), src("L/again"));  // a link into the tree
  fs::create_directory_symlink(src("shared"), src("L/one"));   // two links to one folder
  fs::create_directory_symlink(src("shared"), src("L/sub/two"));
  fs::create_symlink(src("L/x.txt"), src("L/x.lnk"));  // a link to a file is the file
  auto report = run({src("L")}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT((*report)["errors"], IsEmpty());
  EXPECT_EQ((*report)["total"], 4);
  EXPECT_EQ((*report)["uploaded"], 4);
  for (const auto& [rel, content] :
       std::map<std::string, std::string>{{"L/x.txt", "x"}, {"L/x.lnk", "x"}, {"L/sub/y.txt", "y"}})
    EXPECT_EQ(remote_file("/home/u1/" + rel), content) << rel;
  // The linked folder goes to the place of whichever link the listings gave first.
  const auto one = remote_file("/home/u1/L/one/s.txt");
  const auto two = remote_file("/home/u1/L/sub/two/s.txt");
  EXPECT_NE(one.has_value(), two.has_value());
  EXPECT_EQ(one.value_or(two.value_or("")), "s");
  EXPECT_FALSE(remote_file("/home/u1/L/again/y.txt").has_value());
}

// 23 folders, each but the last holding two links to the next: 2^22 ways down to one file.
TEST_F(Upload, AChainOfDoubleLinksSendsItsOneFileOnce) {
  // Each folder c0 to c21 links twice to the next, so a walk that followed every path would reach
  // f.txt 2^22 times. The report must count it once.
  constexpr int kFolders = 23;
  for (int i = 0; i < kFolders; ++i) fs::create_directories(src("chain/c" + std::to_string(i)));
  local("chain/c" + std::to_string(kFolders - 1) + "/f.txt", "f");
  for (int i = 0; i + 1 < kFolders; ++i)
    for (const char* name : {"a", "b"})
      fs::create_directory_symlink(src("chain/c" + std::to_string(i + 1)),
                                   src("chain/c" + std::to_string(i) + "/" + name));
  auto report = run({src("chain/c0")}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["total"], 1);
  EXPECT_EQ((*report)["uploaded"], 1);
}

TEST_F(Upload, APipeInAFolderFailsWithoutHoldingTheBatch) {
  local("P/a.txt", "a");
  // A FIFO in the folder must fail as "not a regular file" without stopping the batch; a.txt is
  // still uploaded.
  ASSERT_EQ(::mkfifo(src("P/pipe").c_str(), 0600), 0);
  auto report = run({src("P")}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["errors"], json::array({"pipe: 通常のファイルではありません"}));
  EXPECT_EQ((*report)["uploaded"], 1);
}

// The session's client with only its idle time made short (a second in place of five
// minutes), so that a test sees which requests it bounds.
class UploadWithShortIdle : public Upload {
 protected:
  // The fixture's session is replaced with one whose client has low_speed_s set to 1 for both
  // whole and streamed replies. The token and home folder stay the same.
  void SetUp() override {
    Upload::SetUp();
    net::ClientOptions options = service::session_client_options();
    options.whole_reply.low_speed_s = 1;
    options.streamed_reply.low_speed_s = 1;
    auto net_client = net::HttpClient::create(options);
    ASSERT_TRUE(net_client.ok()) << net_client.error();
    service::store_session(
        state, service::new_api_client(
                   *net_client, svc.base_url(),
                   service::Credential{service::Credential::Kind::BearerToken, token}, "/home/u1"));
  }
};

// A chunk whose answer is held past the idle time fails; the join may take as long as the
// service needs within the session's hour. (libcurl measures the pace over the last five
// seconds or so, so a silence shows only after that and the idle second.)
TEST_F(UploadWithShortIdle, OnlyTheJoinWaitsPastTheIdleTime) {
  // Nine seconds covers the pace window of about five seconds plus the one-second idle time.
  constexpr auto kSilence = std::chrono::seconds(9);
  const std::string content = test::patterned_bytes(kChunk + 10, 5);
  svc.faults().add({.path = "/api/upload-finalize", .delay = kSilence});
  auto joined = run({local("joined.bin", content)}, "/home/u1");
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_THAT((*joined)["errors"], IsEmpty());
  EXPECT_EQ(test::sha256_hex(remote_file("/home/u1/joined.bin").value_or("")),
            test::sha256_hex(content));

  // Now each chunk's reply is delayed, so the chunk request hits the idle bound, and the file's
  // error text mentions "Timeout".
  svc.faults().add({.path = "/api/upload-chunk", .delay = kSilence});
  auto stalled = run({local("stalled.bin", content)}, "/home/u1");
  ASSERT_TRUE(stalled.ok()) << stalled.error();
  ASSERT_EQ((*stalled)["errors"].size(), 1u);
  EXPECT_THAT((*stalled)["errors"][0].get<std::string>(), ::testing::HasSubstr("Timeout"));
}

// With the real idle time: a service that joins a large file for 75 s before it answers (more
// than the minute that once failed it) still completes the upload. Slow by nature, so it runs
// under the longer time-out of the SlowServer suites.
class SlowServerUpload : public Upload {};

TEST_F(SlowServerUpload, AJoinAnsweredAfterSeventyFiveSecondsSucceeds) {
  const std::string content = test::patterned_bytes(kChunk + 10, 6);
  svc.faults().add({.path = "/api/upload-finalize", .delay = std::chrono::seconds(75)});
  // The check below on the elapsed time shows the 75-second delay really happened.
  const auto start = std::chrono::steady_clock::now();
  auto report = run({local("late.bin", content)}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT((*report)["errors"], IsEmpty());
  EXPECT_EQ((*report)["uploaded"], 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(75));
  EXPECT_EQ(test::sha256_hex(remote_file("/home/u1/late.bin").value_or("")),
            test::sha256_hex(content));
}

class UploadHttps : public Upload {
 protected:
  // Calls start(true) in place of the base SetUp, which sets up the service this suite runs
  // against.
  void SetUp() override { start(true); }
};

TEST_F(UploadHttps, SendsChunks) {
  // kChunk + 777 bytes make two chunks, so both the chunk and finalize requests go over this
  // connection.
  const std::string content = test::patterned_bytes(kChunk + 777, 3);
  auto report = run({local("t.bin", content)}, "/home/u1");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["uploaded"], 1);
  EXPECT_EQ(test::sha256_hex(*remote_file("/home/u1/t.bin")), test::sha256_hex(content));
}

}  // namespace
}  // namespace cv
