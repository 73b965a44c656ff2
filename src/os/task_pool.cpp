#include "os/task_pool.hpp"

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "os/sys_error.hpp"

namespace cv::os {
namespace {

TaskPool& command_pool() {
  // Lives to the end of the process: threads may outlive main.
  static auto* pool = new TaskPool(command_thread_limit(), true);
  return *pool;
}

TaskPool& local_pool() {
  static auto* pool = new TaskPool(local_thread_limit(), true);
  return *pool;
}

TaskPool& waited_pool() {
  static auto* pool = new TaskPool(std::numeric_limits<size_t>::max(), false);
  return *pool;
}

}  // namespace

size_t command_thread_limit() { return 256; }

size_t local_thread_limit() {
  return std::max<size_t>(4, 2 * static_cast<size_t>(std::thread::hardware_concurrency()));
}

Status spawn_task(std::function<void()> task) { return command_pool().spawn(std::move(task)); }

Status spawn_local_task(std::function<void()> task) { return local_pool().spawn(std::move(task)); }

Status spawn_waited_task(std::function<void()> task) {
  return waited_pool().spawn(std::move(task));
}

// Under AddressSanitizer the allocator is the sanitizer's, and glibc's tuning and trimming
// act on arenas that were never set up.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif
#else
constexpr bool kGlibcAllocator = true;
#endif

void tune_allocator() {
  if (!kGlibcAllocator) return;
  ::mallopt(M_ARENA_MAX, 4);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

Error task_start_error(std::string_view cause) {
  return fail("タスクを開始できません: " + std::string(cause));
}

Status TaskPool::start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return fail(system_error_text(e.code().value()));
  }
  return ok_status();
}

TaskPool::TaskPool(size_t max_threads, bool queue_without_thread,
                   std::chrono::milliseconds idle_timeout, ThreadStarter start)
    : max_threads_(std::max<size_t>(1, max_threads)),
      queue_without_thread_(queue_without_thread),
      idle_timeout_(idle_timeout),
      start_(std::move(start)) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mu_);
  closing_ = true;
  work_cv_.notify_all();
  gone_cv_.wait(lock, [this] { return threads_ == 0; });
}

size_t TaskPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

Status TaskPool::spawn(std::function<void()> task) {
  std::unique_lock lock(mu_);
  const uint64_t id = next_id_++;
  queue_.push_back({id, std::move(task)});
  if (idle_ > 0) work_cv_.notify_one();
  // Each idle thread takes one queued task; beyond the bound the task waits for a busy one.
  if (queue_.size() <= idle_ || threads_ >= max_threads_) return ok_status();
  ++threads_;
  lock.unlock();
  Status started = start_([this] { worker(); });
  if (started) return ok_status();

  lock.lock();
  --threads_;
  gone_cv_.notify_all();
  if (queue_without_thread_ && threads_ > 0) return ok_status();  // a running thread takes it
  auto it =
      std::find_if(queue_.begin(), queue_.end(), [id](const Queued& q) { return q.id == id; });
  if (it == queue_.end()) return ok_status();  // a thread has taken it meanwhile
  queue_.erase(it);
  return task_start_error(started.error());
}

void TaskPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front().task);
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
    if (closing_) break;
    ++idle_;
    const bool woke =
        work_cv_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || closing_; });
    --idle_;
    if (!woke) break;
  }
  --threads_;
  gone_cv_.notify_all();
  lock.unlock();
  // What the thread's tasks freed goes back to the system instead of waiting in the arenas.
  if (kGlibcAllocator) ::malloc_trim(0);
}

}  // namespace cv::os
