// Commands beside work that waits on the network, through the command table against the test
// service over real sockets: a listing beside uploads whose chunks the service holds, a command
// that does no network work beside more slow listings than there are cores, and the threads and
// connections of a burst of thumbnails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/task_pool.hpp"
#include "support/held_replies.hpp"
#include "support/service_commands.hpp"
#include "support/transfer_test_support.hpp"
#include "transfers/upload.hpp"

namespace cv {
namespace {

using namespace std::chrono_literals;
using testsvc::Fault;

constexpr auto kHang = 60s;   // only a hang reaches it
constexpr auto kAtOnce = 1s;  // "answers within a second"

using Call = std::future<Result<shell::JsonText>>;

// Threads of this process now.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Established TCP connections of this process's clients to the loopback port (the service runs
// in this process, so its own ends are the lines whose local port is the port).
int connections_to(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the titles
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = remote.find(':');
    if (state == "01" && colon != std::string::npos &&
        std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
      ++count;
  }
  return count;
}

class CommandsBesideNetworkWork : public test::ServiceCommandTest {
 protected:
  void SetUp() override {
    start_service();
    account = svc.store().add_account({.email = "u1@example.com", .root = "/home/u1"});
    svc.store().put_file(account, "docs/a.txt", "hello");
    store_test_session({service::Credential::Kind::BearerToken, svc.store().add_token(account)},
                       "/home/u1");
  }

  static bool answers_within(Call& call, std::chrono::milliseconds limit) {
    return call.wait_for(limit) == std::future_status::ready;
  }

  std::string account;
};

// Four chunked uploads keep sixteen chunk requests open; a listing takes a connection of its own
// share and answers at once.
TEST_F(CommandsBesideNetworkWork, AListingAnswersWhileFourUploadsHoldSixteenChunks) {
  constexpr uint64_t kSize = 40ull * 1024 * 1024;
  constexpr int kUploads = 4;
  test::HeldReplies chunks;
  svc.faults().add({.path = "/api/upload-chunk", .hold = chunks.hold(), .times = Fault::kAlways});

  // The body of the command `upload` on command tasks, as the table starts it, with its events
  // recorded (this AppHandle has no shell to send them to).
  auto events = std::make_shared<test::EventRecorder>();
  std::vector<std::future<Result<json>>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    const auto file =
        home.write("up/" + std::to_string(i) + ".bin", test::patterned_bytes(kSize, i));
    auto done = std::make_shared<std::promise<Result<json>>>();
    uploads.push_back(done->get_future());
    ASSERT_TRUE(os::spawn_task([state = state, done, file, events] {
                  done->set_value(
                      transfers::run_upload(*state, {file.string()}, "/home/u1", events->sink()));
                }).ok());
  }
  ASSERT_TRUE(chunks.wait_held(kUploads * 4, kHang)) << chunks.held() << " chunks held";

  const auto start = std::chrono::steady_clock::now();
  Call listing = start_call("list", {{"path", "/home/u1/docs"}});
  const bool at_once = answers_within(listing, kAtOnce);
  const auto took = std::chrono::steady_clock::now() - start;
  const int held = chunks.held();
  chunks.release();
  EXPECT_TRUE(at_once) << "the listing waited "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                       << " ms behind the chunks";
  EXPECT_EQ(held, kUploads * 4);
  auto listed = finish_call(listing);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_THAT(*listed, ::testing::HasSubstr("a.txt"));
  for (auto& upload : uploads) {
    ASSERT_EQ(upload.wait_for(kHang), std::future_status::ready);
    auto report = upload.get();
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ((*report)["uploaded"], 1) << compact(*report);
  }
  EXPECT_EQ(chunks.most(), kUploads * 4);  // four per file, never more
}

// More slow listings than a bound of a few threads per core could run: the settings, which touch
// no network, answer at once beside them, and every listing ends once the service answers.
TEST_F(CommandsBesideNetworkWork, SettingsAnswerWhileManySlowListingsWait) {
  const int listings = 4 * static_cast<int>(std::thread::hardware_concurrency()) + 8;
  test::HeldReplies lists;
  svc.faults().add({.path = "/api/list", .hold = lists.hold(), .times = Fault::kAlways});
  std::vector<Call> calls;
  for (int i = 0; i < listings; ++i) calls.push_back(start_call("list", {{"path", "/home/u1"}}));
  ASSERT_TRUE(lists.wait_held(std::min(listings, 16), kHang)) << lists.held() << " held";

  Call settings = start_call("settings_get", json::object());
  const bool at_once = answers_within(settings, kAtOnce);
  lists.release();
  EXPECT_TRUE(at_once) << "settings_get waited behind " << listings << " listings";
  auto answer = finish_call(settings);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_THAT(*answer, ::testing::HasSubstr("\"serverUrl\""));
  for (auto& call : calls) {
    auto listed = finish_call(call);
    EXPECT_TRUE(listed.ok()) << (listed ? "" : listed.error());
  }
}

// 500 thumbnails asked at once, the service holding every answer: command threads stop at their
// bound and connections at the interactive share's; all answer once the service does.
TEST_F(CommandsBesideNetworkWork, ABurstOfThumbnailsKeepsThreadsAndConnectionsBounded) {
  constexpr int kThumbs = 500;
  for (int i = 0; i < kThumbs; ++i)
    svc.store().put_file(account, "pics/" + std::to_string(i) + ".jpg", "jpeg");
  // One call first, so that the threads of the service and of the client are all there before
  // the count starts.
  Call first = start_call("thumb", {{"path", "/home/u1/pics/0.jpg"}, {"stamp", "first"}});
  ASSERT_TRUE(answers_within(first, kHang));
  test::HeldReplies thumbs;
  svc.faults().add({.path = "/api/thumb", .hold = thumbs.hold(), .times = Fault::kAlways});
  const int threads_before = thread_count();

  std::vector<Call> calls;
  for (int i = 0; i < kThumbs; ++i)
    calls.push_back(start_call(
        "thumb", {{"path", "/home/u1/pics/" + std::to_string(i) + ".jpg"}, {"stamp", "burst"}}));
  ASSERT_TRUE(thumbs.wait_held(16, kHang)) << thumbs.held() << " held";
  // Time for every call that could get a thread to have one and to have asked.
  std::this_thread::sleep_for(500ms);
  const int threads_during = thread_count();
  const int connections_during = connections_to(svc.port());
  const int held = thumbs.held();
  thumbs.release();

  for (auto& call : calls) ASSERT_TRUE(answers_within(call, kHang));
  std::cout << "[ figures  ] " << kThumbs << " thumbnails: threads " << threads_before << " -> "
            << threads_during << ", connections to the service " << connections_during
            << ", requests held at once " << held << "\n";
  EXPECT_LE(threads_during - threads_before, static_cast<int>(os::command_thread_limit()) + 8);
  EXPECT_LE(connections_during, 16);
  EXPECT_EQ(thumbs.most(), 16);
}

}  // namespace
}  // namespace cv
