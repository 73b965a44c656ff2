// Transfers through the development host, as the page drives them: the commands over /invoke
// and their "transfer" events from the /events stream, against the test service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "service/test_service.hpp"
#include "support/devhost.hpp"
#include "support/event_reader.hpp"
#include "support/service_rig.hpp"
#include "support/temp_folder.hpp"
#include "support/transfer_test_support.hpp"

namespace cv::test {
namespace {

// The payloads of the "transfer" events of one id, in the order sent.
std::vector<ordered_json> transfers_of(const std::vector<ordered_json>& records,
                                       const std::string& id) {
  std::vector<ordered_json> out;
  for (const auto& r : records)
    if (r.value("event", "") == "transfer" && r["payload"]["id"] == id) out.push_back(r["payload"]);
  return out;
}

// A transfer is finished at its first event whose state is anything but running; wait_until stops
// there.
bool finished(const ordered_json& record, const std::string& id) {
  return record.value("event", "") == "transfer" && record["payload"]["id"] == id &&
         record["payload"]["state"] != "running";
}

TEST(TransferDevHost, DownloadAndUploadSendTheirEventsToThePage) {
  TempHome home;
  ServiceRig rig;
  ASSERT_TRUE(rig.start().ok());
  testsvc::TestService& svc = rig.svc;
  const std::string& account = rig.account;
  const std::string& token = rig.token;
  // 3 MiB (3 << 20) of patterned bytes, enough for several progress events.
  const std::string remote = patterned_bytes(3 << 20);
  svc.store().put_file(account, "docs/report.pdf", remote);
  // A local file of the same name. With unique set, the download must choose "report (1).pdf" and
  // leave this file unchanged.
  home.write("Downloads/report.pdf", "already here");

  DevHost host;
  EventReader events(host);
  // The stream is live once it carries an event of the shell's own.
  host.invoke("plugin:window|toggle_maximize");
  events.wait_until([](const ordered_json& r) { return r.value("event", "") == "window-resized"; });

  json connected = host.invoke("connect", {{"serverUrl", svc.base_url()}, {"token", token}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();

  const std::string dest = (home.root() / "Downloads" / "report.pdf").string();
  // With fileIndex 2 of fileCount 3, the events report filesDone 1 while running and 2 when done,
  // with filesTotal 3.
  json downloaded = host.invoke("download", {{"path", "/home/u1/docs/report.pdf"},
                                             {"name", "report.pdf"},
                                             {"dest", dest},
                                             {"kind", "file"},
                                             {"unique", true},
                                             {"fileIndex", 2},
                                             {"fileCount", 3}});
  ASSERT_TRUE(downloaded.contains("ok")) << downloaded.dump();
  EXPECT_EQ(downloaded["ok"], (home.root() / "Downloads" / "report (1).pdf").string());
  EXPECT_EQ(home.read("Downloads/report (1).pdf"), remote);
  EXPECT_EQ(home.read("Downloads/report.pdf"), "already here");

  auto dl = transfers_of(
      events.wait_until([](const ordered_json& r) { return finished(r, "dl-report.pdf"); }),
      "dl-report.pdf");
  ASSERT_GE(dl.size(), 2u);
  std::vector<std::string> keys;
  // ordered_json keeps the payload's keys in the order sent, so this checks their order as well as
  // their names.
  for (auto& [k, v] : dl.front().items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "name", "kind", "done", "total", "state",
                                           "message", "filesDone", "filesTotal", "elapsed"));
  EXPECT_EQ(dl.front()["done"], 0u);
  EXPECT_EQ(dl.front()["total"], remote.size());
  EXPECT_EQ(dl.front()["filesDone"], 1u);
  EXPECT_EQ(dl.front()["filesTotal"], 3u);
  EXPECT_EQ(dl.back()["state"], "done");
  EXPECT_EQ(dl.back()["done"], remote.size());
  EXPECT_EQ(dl.back()["filesDone"], 2u);

  const std::string local = patterned_bytes(9 << 20, 5);
  const auto path = home.write("up/big.bin", local);
  // One real file and one path that does not exist. The expected answer counts one file and lists
  // no errors, so the missing path is neither counted nor reported.
  json uploaded =
      host.invoke("upload", {{"paths", {path.string(), (home.root() / "up" / "missing").string()}},
                             {"dir", "/home/u1/docs"}});
  ASSERT_TRUE(uploaded.contains("ok")) << uploaded.dump();
  EXPECT_EQ(compact(uploaded["ok"]),
            R"({"dir":"/home/u1/docs","errors":[],"total":1,"uploaded":1})");
  auto ul = transfers_of(
      events.wait_until([](const ordered_json& r) { return finished(r, "ul-big.bin"); }),
      "ul-big.bin");
  // The first chunk, the second and the finalize unless they came within 50 ms, the end.
  ASSERT_GE(ul.size(), 2u);
  ASSERT_LE(ul.size(), 4u);
  // The first event already reports 8 MiB done. For the 9 MiB file that is the first chunk; the
  // rest is the second chunk.
  EXPECT_EQ(ul.front()["done"], 8u << 20);
  EXPECT_EQ(ul.back()["state"], "done");
  EXPECT_EQ(ul.back()["done"], local.size());
  EXPECT_EQ(ul.back()["filesDone"], 1u);
  // The stored node is found by its full remote path, and its content is compared by hash rather
  // than byte by byte.
  svc.store().with_account(account, [&](testsvc::Account& a) {
    const testsvc::Node* n = a.find("/home/u1/docs/big.bin");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(sha256_hex(n->content.str()), sha256_hex(local));
  });
  // The service's record of protocol violations must stay empty through both transfers.
  EXPECT_THAT(svc.log().violations(), ::testing::IsEmpty());
}

// A name that holds a NUL would be read by the kernel only up to it: the page's call is refused
// before anything is asked or written, and the user's file of the shorter name stays.
TEST(TransferDevHost, ADownloadNamedWithANulLeavesTheFileOfTheShorterNameIntact) {
  TempHome home;
  ServiceRig rig;
  ASSERT_TRUE(rig.start().ok());
  rig.svc.store().put_file(rig.account, "notes.txt", "from the service");
  home.write("Downloads/notes.txt", "the user's notes");
  DevHost host;
  json connected =
      host.invoke("connect", {{"serverUrl", rig.svc.base_url()}, {"token", rig.token}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();

  // The explicit length 12 keeps the NUL and ".x" in the string; construction from the bare
  // literal would stop at the NUL, giving "notes.txt".
  const std::string name("notes.txt\0.x", 12);
  json downloaded = host.invoke("download", {{"path", "/home/u1/notes.txt"},
                                             {"name", name},
                                             {"dest", (home.root() / "Downloads" / name).string()},
                                             {"kind", "file"},
                                             {"unique", true}});
  EXPECT_EQ(downloaded, (json{{"error",
                               "invalid args `name` for command `download`: invalid value: string "
                               "\"notes.txt\\u0000.x\", expected a path without U+0000"}}));
  EXPECT_EQ(home.read("Downloads/notes.txt"), "the user's notes");
  EXPECT_EQ(file_names(home.root() / "Downloads"), std::vector<std::string>{"notes.txt"});
  // No download request at all: the refusal comes before the service is asked.
  EXPECT_THAT(rig.svc.log().requests_to("/api/download"), ::testing::IsEmpty());
}

// Downloads held in flight by the service keep their command threads and connections; a
// listing asked meanwhile still answers.
TEST(TransferDevHost, ListAnswersWhileFourDownloadsStream) {
  TempHome home;
  ServiceRig rig;
  ASSERT_TRUE(rig.start().ok());
  testsvc::TestService& svc = rig.svc;
  const std::string& account = rig.account;
  const std::string& token = rig.token;
  const std::string remote = patterned_bytes(1 << 20);
  svc.store().put_file(account, "docs/big.bin", remote);

  constexpr int kDownloads = 4;
  std::mutex mu;
  std::condition_variable cv;
  int held = 0;
  bool released = false;
  // The fault holds the first kDownloads requests to /api/download. Each hold counts itself, wakes
  // the test, then waits until released or 60 seconds pass.
  svc.faults().add({.path = "/api/download",
                    .hold =
                        [&] {
                          std::unique_lock lock(mu);
                          ++held;
                          cv.notify_all();
                          // The 60-second bound keeps a broken run from blocking the service's
                          // threads forever.
                          cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
                        },
                    .times = kDownloads});
  auto release = [&] {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  };

  DevHost host;
  json connected = host.invoke("connect", {{"serverUrl", svc.base_url()}, {"token", token}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  std::vector<std::future<json>> downloads;
  for (int i = 0; i < kDownloads; ++i) {
    const std::string name = "big" + std::to_string(i) + ".bin";
    // name is copied into each task because the loop variable ends with each pass. host and home
    // are captured by reference and outlive the futures.
    downloads.push_back(std::async(std::launch::async, [&host, &home, name] {
      return host.invoke("download", {{"path", "/home/u1/docs/big.bin"},
                                      {"name", name},
                                      {"dest", (home.root() / "Downloads" / name).string()},
                                      {"kind", "file"}});
    }));
  }
  {
    std::unique_lock lock(mu);
    // Only when all four are held does the listing below run while every download occupies its
    // thread and connection.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held == kDownloads; }));
  }
  json listed = host.invoke("list", {{"path", "/home/u1/docs"}});
  // Released before the checks below, so a failed ASSERT cannot leave the held requests waiting
  // out their 60 seconds while the futures' destructors block on them.
  release();
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  EXPECT_EQ(listed["ok"]["files"].size(), 1u);
  for (int i = 0; i < kDownloads; ++i) {
    // get blocks until that download finishes after the release.
    json answer = downloads[i].get();
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(home.read("Downloads/big" + std::to_string(i) + ".bin"), remote);
  }
}

}  // namespace
}  // namespace cv::test
