// TCP sockets on 127.0.0.1 for tests that speak to a server byte by byte or need a port in a
// given state (taken, closed, never accepting).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "os/unique_fd.hpp"

namespace cv::test {

// A new TCP socket (close-on-exec), not valid when none can be made.
os::UniqueFd tcp_socket(bool nonblocking = false);

// Connects `fd` to 127.0.0.1:`port`; false when refused (or, for a non-blocking socket, still
// in progress).
bool connect_loopback(int fd, uint16_t port);

struct LoopbackSocket {
  os::UniqueFd fd;  // not valid when the socket could not be made or bound
  uint16_t port = 0;
};

// A socket bound to a port the system picks, listening with `backlog` when one is given (a
// port that is taken), else only bound (a port where nothing listens while it is held).
LoopbackSocket bind_loopback(std::optional<int> backlog = std::nullopt);

// Sends all of `bytes` on a blocking socket; false when the peer is gone first.
bool send_all(int fd, std::string_view bytes);

}  // namespace cv::test
