// Loopback servers for the HTTP client tests: a cpp-httplib server on a
// thread of its own, and a raw socket server whose replies the test writes byte by byte, with
// the bodies it writes (chunked framing, gzip of zeros).
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.hpp"
#include "support/loopback_socket.hpp"

namespace cv::test {

// A cpp-httplib server (plain or TLS) listening on a loopback address and port 0.
class TestHttpServer {
 public:
  explicit TestHttpServer(const std::function<void(httplib::Server&)>& setup,
                          std::unique_ptr<httplib::Server> server = nullptr,
                          const std::string& host = "127.0.0.1")
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()), host_(host) {
    setup(*server_);
    port_ = server_->bind_to_any_port(host_);
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestHttpServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string origin(const std::string& scheme = "http") const {
    return scheme + "://" + host_ + ":" + std::to_string(port_);
  }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return origin(scheme) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string host_;
  int port_ = -1;
  std::thread thread_;
};

// gzip of `n` zero bytes, deflated piece by piece: a hundred megabytes make about a hundred
// kilobytes, and never lie in memory whole.
inline std::string gzip_of_zeros(uint64_t n) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  static const std::string zeros(256 * 1024, '\0');
  std::string out;
  char buffer[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const uInt piece = uInt(std::min<uint64_t>(n, zeros.size()));
    n -= piece;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = piece;
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc == Z_OK));
    if (rc == Z_STREAM_ERROR) break;
  }
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// A body in HTTP/1.1 chunks of at most `piece` bytes; with `last`, the last chunk that ends it.
inline std::string chunked_body(std::string_view body, bool last = true, size_t piece = 16384) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += piece) {
    const std::string_view part = body.substr(at, piece);
    out.append(size, size_t(std::snprintf(size, sizeof size, "%zx\r\n", part.size())));
    out.append(part);
    out.append("\r\n");
  }
  if (last) out.append("0\r\n\r\n");
  return out;
}

// A TCP server whose every connection runs a handler of the test on a thread of its own, after
// the request head has been read. The heads received are kept.
class RawServer {
 public:
  struct Conn {
    int fd;
    std::string head;
    RawServer* server;
    bool write(std::string_view data) const { return send_all(fd, data); }
    // Waits until the server stops or `ms` pass; true when the server stops.
    bool wait_stop(long ms) const { return server->wait_stop(ms); }
    // Waits, reading past anything more the client sends, until the client has closed its end
    // or `ms` pass; true when it closed.
    bool wait_closed(long ms) const {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      char buf[4096];
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
      }
    }
  };
  using Handler = std::function<void(Conn&)>;

  explicit RawServer(Handler handler, const char* host = "127.0.0.1")
      : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    // Unbound, listen() would take a port on every address: a server that cannot bind listens
    // nowhere, and its test fails on connecting.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    host_ = host;
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~RawServer() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    accept_thread_.join();
    for (auto& t : conn_threads_) t.join();
    ::close(listen_fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
  }
  std::vector<std::string> heads() const {
    std::lock_guard lock(m_);
    return heads_;
  }
  bool wait_stop(long ms) {
    std::unique_lock lock(m_);
    return stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(m_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      conn_fds_.push_back(fd);
      conn_threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    {
      std::lock_guard lock(m_);
      heads_.push_back(head);
    }
    Conn conn{fd, head, this};
    if (head.find("\r\n\r\n") != std::string::npos) handler_(conn);
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(m_);
    std::erase(conn_fds_, fd);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string host_;
  std::thread accept_thread_;
  mutable std::mutex m_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<int> conn_fds_;
  std::vector<std::thread> conn_threads_;
  std::vector<std::string> heads_;
};

}  // namespace cv::test
