// The bound on a host's connections, kept per share (interactive requests and transfers): a
// transfer past its share's bound waits here, outside libcurl, so it never takes a connection
// that an interactive request needs, and the other way round. Used by the network thread only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/http_client.hpp"

namespace cv::net {

struct Transfer;

// "scheme://host:port" of a URL, the host in lower case and the port spelled out; the URL as it
// is when libcurl cannot parse it (it then fails when it is sent).
std::string connection_origin(const std::string& url);

class ConnectionShares {
 public:
  ConnectionShares(long max_interactive, long max_transfers);

  // True when the transfer may start now (it is counted until `release`); false when it waits
  // its turn, kept here.
  bool admit(const std::shared_ptr<Transfer>& t);
  // The transfer has ended: its place goes to the oldest waiting one of its host and share,
  // which is counted and answered for the caller to start.
  std::shared_ptr<Transfer> release(const Transfer* t);
  // Takes a transfer out of the queue it waits in; false when it does not wait.
  bool withdraw(const std::shared_ptr<Transfer>& t);
  // Takes out every waiting transfer (the client closes).
  std::vector<std::shared_ptr<Transfer>> take_waiting();

 private:
  using Key = std::pair<std::string, Share>;
  struct Slot {
    long running = 0;
    std::deque<std::shared_ptr<Transfer>> waiting;
  };

  long bound(Share share) const;

  const long max_interactive_, max_transfers_;
  std::map<Key, Slot> slots_;
  std::unordered_map<const Transfer*, Key> running_;
};

}  // namespace cv::net
