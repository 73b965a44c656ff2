#include "platform/task_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace cv {
namespace {

class ElasticPool {
 public:
  void spawn(std::function<void()> task) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    // Each waiting thread takes one queued task; only the workers count themselves idle, so a
    // thread woken for a task that a busy one took first is never counted twice.
    if (queue_.size() <= idle_) {
      cv_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { worker(); }).detach();
  }

 private:
  void worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
      }
      ++idle_;
      bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
      --idle_;
      if (!woke) return;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
};

ElasticPool& pool() {
  static auto* p = new ElasticPool();  // lives to the end of the process; threads may outlive main
  return *p;
}

}  // namespace

void spawn_task(std::function<void()> task) { pool().spawn(std::move(task)); }

}  // namespace cv
