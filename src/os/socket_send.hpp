// Sending a whole answer on a socket.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <string_view>

namespace cv::os {

// Sends all of `bytes` on `fd` with `flags` (and MSG_NOSIGNAL: a closed peer is a failure, not
// a signal). When the socket takes nothing more for now, `wait_writable()` says whether to go
// on: true once it may take more, false to give up. False when not all was sent.
template <class WaitWritable>
bool send_all(int fd, std::string_view bytes, int flags, WaitWritable&& wait_writable) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable()) continue;
    return false;
  }
  return true;
}

}  // namespace cv::os
