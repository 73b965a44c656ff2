// The task pools: the bound on command threads and the queue beyond it, sub-tasks that run
// beyond the bound while command tasks wait on them, threads that cannot be made, and idle
// threads that leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "os/sys_error.hpp"
#include "os/task_pool.hpp"
#include "support/transfer_test_support.hpp"
#include "transfers/upload.hpp"

namespace cv {
namespace {

using namespace std::chrono_literals;

// Generous bounds that only a hang reaches.
constexpr auto kHang = 60s;

// Tasks that hold their thread until the test lets them go, and count how many run at once.
class Holders {
 public:
  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mu_);
      ++running_;
      peak_ = std::max(peak_, running_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --running_;
      ++finished_;
      changed_.notify_all();
    };
  }
  // True when `n` run at once before the hang bound.
  bool wait_running(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return running_ >= n; });
  }
  bool wait_finished(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return finished_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  int running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  int peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int running_ = 0, peak_ = 0, finished_ = 0;
};

TEST(TaskPool, CommandThreadsGoFarBeyondThePagesTrafficLocalOnesToTwiceTheCores) {
  const size_t cores = std::thread::hardware_concurrency();
  EXPECT_EQ(os::command_thread_limit(), 256u);
  EXPECT_EQ(os::local_thread_limit(), std::max<size_t>(4, 2 * cores));
}

// Every command thread held by tasks that wait: a local task still starts at once.
TEST(TaskPool, LocalTasksStartWhileEveryCommandThreadIsTaken) {
  Holders holders;
  const int bound = static_cast<int>(os::command_thread_limit());
  for (int i = 0; i < bound + 4; ++i) ASSERT_TRUE(os::spawn_task(holders.task()).ok());
  ASSERT_TRUE(holders.wait_running(bound));
  std::promise<void> ran;
  ASSERT_TRUE(os::spawn_local_task([&] { ran.set_value(); }).ok());
  const bool at_once = ran.get_future().wait_for(5s) == std::future_status::ready;
  holders.open();
  EXPECT_TRUE(at_once);
  ASSERT_TRUE(holders.wait_finished(bound + 4));
}

TEST(TaskPool, TasksBeyondTheBoundWaitTheirTurnAndAllFinish) {
  Holders holders;
  constexpr int kTasks = 12;
  {
    os::TaskPool pool(3, true);
    for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(pool.spawn(holders.task()).ok());
    ASSERT_TRUE(holders.wait_running(3));
    EXPECT_EQ(pool.threads(), 3u);
    holders.open();
    ASSERT_TRUE(holders.wait_finished(kTasks));
  }
  EXPECT_EQ(holders.peak(), 3);
}

TEST(TaskPool, CommandTasksBeyondTheBoundAllFinish) {
  Holders holders;
  const int bound = static_cast<int>(os::command_thread_limit());
  const int tasks = bound + 8;
  for (int i = 0; i < tasks; ++i) ASSERT_TRUE(os::spawn_task(holders.task()).ok());
  ASSERT_TRUE(holders.wait_running(bound));
  holders.open();
  ASSERT_TRUE(holders.wait_finished(tasks));
  EXPECT_EQ(holders.peak(), bound);
}

// A starter that makes `allowed` threads and then fails as the system does when it has none.
os::TaskPool::ThreadStarter starter_allowing(int allowed) {
  auto left = std::make_shared<std::atomic<int>>(allowed);
  return [left](std::function<void()> body) -> Status {
    if (left->fetch_sub(1) <= 0) return os::errno_error(EAGAIN);
    return os::TaskPool::start_detached_thread(std::move(body));
  };
}

TEST(TaskPool, ATaskWithoutAThreadFailsWithTheCauseAndIsDropped) {
  for (bool queue_without_thread : {true, false}) {
    std::atomic<bool> ran = false;
    os::TaskPool pool(4, queue_without_thread, 10s, starter_allowing(0));
    Status st = pool.spawn([&] { ran = true; });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "タスクを開始できません: Resource temporarily unavailable");
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_FALSE(ran);
  }
}

TEST(TaskPool, CommandTasksWithoutANewThreadWaitForARunningOne) {
  Holders holders;
  {
    os::TaskPool pool(4, true, 10s, starter_allowing(2));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.spawn(holders.task()).ok());
    ASSERT_TRUE(holders.wait_running(2));
    holders.open();
    ASSERT_TRUE(holders.wait_finished(6));
  }
  EXPECT_EQ(holders.peak(), 2);
}

TEST(TaskPool, WaitedTasksWithoutANewThreadFailWhileTheOthersAreBusy) {
  Holders holders;
  os::TaskPool pool(100, false, 10s, starter_allowing(1));
  ASSERT_TRUE(pool.spawn(holders.task()).ok());
  ASSERT_TRUE(holders.wait_running(1));
  Status st = pool.spawn(holders.task());
  EXPECT_FALSE(st.ok());
  holders.open();
  ASSERT_TRUE(holders.wait_finished(1));
}

TEST(TaskPool, IdleThreadsLeaveAndNewOnesComeWhenNeeded) {
  os::TaskPool pool(4, true, 20ms);
  std::promise<void> first;
  ASSERT_TRUE(pool.spawn([&] { first.set_value(); }).ok());
  ASSERT_EQ(first.get_future().wait_for(kHang), std::future_status::ready);
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.threads(), 0u);
  std::promise<void> second;
  ASSERT_TRUE(pool.spawn([&] { second.set_value(); }).ok());
  EXPECT_EQ(second.get_future().wait_for(kHang), std::future_status::ready);
}

// An upload is a command task that waits on its chunks; they run although every other command
// thread is taken by tasks that wait for the upload to end.
class TaskPoolUpload : public test::TransferFixture {};

TEST_F(TaskPoolUpload, ChunksRunWhileTheCommandThreadsAreAllTaken) {
  const uint64_t size =
      6 * transfers::kUploadChunkSize + 1;  // chunks 4 to 6 start while all is taken
  const std::string content = test::patterned_bytes(size);
  const auto path = home.write("up/six.bin", content);

  std::promise<void> reached, saturated;
  std::shared_future<void> saturated_future = saturated.get_future().share();
  svc.faults().add({.path = "/api/upload-chunk", .hold = [&, saturated_future] {
                      reached.set_value();
                      saturated_future.wait();
                    }});
  Holders holders;
  std::promise<Result<json>> uploaded;
  int running_at_end = 0;  // the holders that ran when the upload ended
  ASSERT_TRUE(os::spawn_task([&] {
                auto report =
                    transfers::run_upload(state, {path.string()}, "/home/u1", recorder.sink());
                running_at_end = holders.running();
                uploaded.set_value(std::move(report));
              }).ok());
  ASSERT_EQ(reached.get_future().wait_for(kHang), std::future_status::ready);

  const int others = static_cast<int>(os::command_thread_limit()) - 1;
  for (int i = 0; i < others + 4; ++i) ASSERT_TRUE(os::spawn_task(holders.task()).ok());
  ASSERT_TRUE(holders.wait_running(others));
  saturated.set_value();

  auto result = uploaded.get_future();
  const bool done = result.wait_for(kHang) == std::future_status::ready;
  holders.open();
  ASSERT_TRUE(done) << "the upload did not finish while the command threads were taken";
  EXPECT_EQ(running_at_end, others);
  auto report = result.get();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["uploaded"], 1);
  EXPECT_EQ(test::sha256_hex(remote_file("/home/u1/six.bin").value_or("")),
            test::sha256_hex(content));
  ASSERT_TRUE(holders.wait_finished(others + 4));
}

}  // namespace
}  // namespace cv
