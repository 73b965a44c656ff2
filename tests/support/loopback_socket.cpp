/*
 * Wraps BSD sockets for IPv4 loopback. Every address comes from loopback() and every socket is
 * close-on-exec. Binding to port 0 lets the kernel pick a free port, which getsockname then reads
 * back.
 */
#include "support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace cv::test {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

os::UniqueFd tcp_socket(bool nonblocking) {
  return os::UniqueFd(
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
}

bool connect_loopback(int fd, uint16_t port) {
  const sockaddr_in addr = loopback(port);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

LoopbackSocket bind_loopback(std::optional<int> backlog) {
  LoopbackSocket s{tcp_socket()};
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  // Each step runs only if the previous one succeeded. Any failure returns an empty LoopbackSocket
  // with port 0.
  if (!s.fd || ::bind(s.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (backlog && ::listen(s.fd.get(), *backlog) != 0) ||
      ::getsockname(s.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return {};
  s.port = ntohs(addr.sin_port);
  return s;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE. A short send
    // leaves the rest for the next pass of the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace cv::test
