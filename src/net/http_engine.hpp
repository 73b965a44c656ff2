// The curl engine: one multi handle (a connection pool) run by one network thread. Callers hand
// it prepared transfers through queues and wake it with curl_multi_wakeup; a transfer past its
// connection share's bound waits until one of its share ends. A failure of the multi interface
// itself fails every transfer in flight with its text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/connection_shares.hpp"
#include "net/curl_handles.hpp"
#include "net/http_client.hpp"
#include "net/http_transfer.hpp"
#include "util/result.hpp"

namespace cv::net {

class Engine {
 public:
  static Result<std::shared_ptr<Engine>> create(const ClientOptions& options);
  Engine(MultiHandle multi, ConnectionShares shares)
      : multi_(std::move(multi)), shares_(std::move(shares)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void submit(const std::shared_ptr<Transfer>& t) { post(incoming_, t); }
  void resume(const std::shared_ptr<Transfer>& t) { post(resumes_, t); }
  void cancel(const std::shared_ptr<Transfer>& t) { post(cancels_, t); }
  // Ends the loop of `run`; transfers still in flight fail.
  void stop();

  // The network thread's loop, until `stop`.
  void run();

 private:
  void post(std::vector<std::shared_ptr<Transfer>>& queue, const std::shared_ptr<Transfer>& t);
  void wake();
  // Hands an admitted transfer to libcurl; one it refuses ends at once and passes its place on.
  void start(std::shared_ptr<Transfer> t);
  // Starts the transfers whose turn came while others ended.
  void start_ready();
  void remove(std::shared_ptr<Transfer> t, std::optional<std::string> failure);
  void fail_all(const std::string& failure);
  void collect_finished();
  // After a failure of the multi interface: waits a little, or until new work arrives, so a
  // failure that lasts does not spin the thread.
  void rest();

  MultiHandle multi_;
  std::mutex m_;
  std::condition_variable work_;
  bool stopping_ = false;
  std::atomic<unsigned> posted_{0};  // counts every post, for the idle spin
  std::vector<std::shared_ptr<Transfer>> incoming_, resumes_, cancels_;
  // Network thread only: the transfers libcurl runs, the bound of each share, and the ones
  // whose turn has come and that start before the next wait.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  ConnectionShares shares_;
  std::vector<std::shared_ptr<Transfer>> ready_;
};

}  // namespace cv::net
