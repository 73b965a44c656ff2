// Threads for the core's tasks, in three kinds.
// Command tasks run on at most command_thread_limit() threads at once; more wait in the order
// they came. Local tasks (commands that do no network work: the settings, the mount client)
// have a pool of their own, so they start at once however many command tasks wait on the
// network. Tasks that a running task or a page connection waits on (the chunks of an upload,
// a connection waiting for its command's answer) run at once beyond any bound, so they can
// never starve behind the tasks that wait for them. Threads are made on demand and leave after
// 10 s idle, giving the allocator's free memory back to the system as they go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "util/result.hpp"

namespace cv::os {

// 256: command tasks mostly wait on the network, a slow server holds each for as long as it
// takes, and the page alone keeps several in flight (eight thumbnails, listings, transfers), so
// the bound lies far beyond what the page's own traffic reaches; it still keeps a burst of
// hundreds (thumbnails of a long folder) from making a thread, and holding a listing's memory,
// each.
size_t command_thread_limit();
// max(4, 2 x cores): local tasks only use the processor and the disk.
size_t local_thread_limit();

// Queues a command task. Error, the task dropped: no thread could be made and none runs that
// would take it later.
Status spawn_task(std::function<void()> task);
// Queues a task that does no network work, on the pool of local tasks; errors as spawn_task.
Status spawn_local_task(std::function<void()> task);
// Runs a task that another waits on, on an idle thread of its kind or a new one. Error, the task
// dropped: no thread could be made.
Status spawn_waited_task(std::function<void()> task);

// Sets the allocator up for threads that come and go with large passing allocations (a
// listing's text and tree): a few arenas shared by all threads, blocks of 1 MiB and more mapped
// on their own, and free memory above 1 MiB at an arena's end given back at once, instead of
// thresholds that grow with the largest block freed so far. Called once at start, before any
// thread.
void tune_allocator();

// "タスクを開始できません: " and the cause.
Error task_start_error(std::string_view cause);

// One pool of threads. The functions above use two that live as long as the process.
class TaskPool {
 public:
  // Starts a detached thread running `body`; the system's description when it cannot.
  using ThreadStarter = std::function<Status(std::function<void()> body)>;
  static Status start_detached_thread(std::function<void()> body);

  // At most `max_threads` at once. `queue_without_thread`: a task for which no thread can be
  // made waits for a running one, as tasks beyond the bound do; otherwise it fails at once.
  TaskPool(size_t max_threads, bool queue_without_thread,
           std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
           ThreadStarter start = &start_detached_thread);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Waits for the tasks and threads of the pool to end.
  ~TaskPool();

  Status spawn(std::function<void()> task);

  size_t threads() const;

 private:
  struct Queued {
    uint64_t id;
    std::function<void()> task;
  };
  void worker();

  const size_t max_threads_;
  const bool queue_without_thread_;
  const std::chrono::milliseconds idle_timeout_;
  const ThreadStarter start_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable gone_cv_;
  std::deque<Queued> queue_;
  uint64_t next_id_ = 0;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace cv::os
