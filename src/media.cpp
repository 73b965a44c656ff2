#include "media.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"
#include "previews/media_proxy.hpp"
#include "util/json.hpp"

namespace cv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBuffer = 8192;
constexpr size_t kTokenBytes = 24;  // 48 hexadecimal digits
constexpr int kBacklog = 128;
// After a resource shortage at accept, the loop waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptPause{100};
// Unread request bytes are drained for at most this long after a refusal, so that closing
// does not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kLinger{1000};
constexpr size_t kLingerBytes = 1 << 20;

std::string new_token() {
  unsigned char bytes[kTokenBytes];
  // sodium_init must have succeeded before this, which start checks.
  randombytes_buf(bytes, sizeof bytes);
  char hex[kTokenBytes * 2 + 1];
  // The buffer holds 48 hex digits plus the terminating NUL that sodium_bin2hex writes.
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 because a negative poll timeout would wait without end. A passed deadline
  // therefore gives one immediate check.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on `fd` or for the stop signal; -1 waits without end. Answers whether
// `fd` is ready (false on a time-out, the stop or a failure).
bool wait_ready(int fd, short events, int stop_fd, int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // The stop signal wins even when fd is ready at the same time.
    if (n <= 0 || fds[1].revents) return false;
    return fds[0].revents != 0;
  }
}

// True means the accept loop keeps going; any other error ends it.
bool transient_accept_error(int err) {
  switch (err) {
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    // Errors of the connection being accepted, which Linux passes on through accept.
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The connection threads are detached and each keeps its own reference, so this block outlives the
// MediaServer until the last thread lets go.
struct MediaServer::Shared {
  MediaSessionSource session;
  MediaServerOptions options;
  UniqueFd listener;
  UniqueFd stop;  // an eventfd, readable once the server stops
  uint16_t port = 0;
  std::string token;
  std::thread accept_thread;

  // mu guards active and stopping. cv is notified when a connection ends and when the server
  // stops.
  std::mutex mu;
  std::condition_variable cv;
  size_t active = 0;
  bool stopping = false;

  void accept_loop(const std::shared_ptr<Shared>& self);
  void serve(int fd);
  void answer(int fd, const MediaRequestHead& head);
  bool send_all(int fd, std::string_view bytes) const;
  void linger_and_close(UniqueFd fd) const;
  void close_connection(UniqueFd fd) const;
  // The notification wakes both the accept loop waiting for a free place and the destructor
  // waiting for zero.
  void connection_ended() {
    std::lock_guard lock(mu);
    --active;
    cv.notify_all();
  }
};

void MediaServer::Shared::accept_loop(const std::shared_ptr<Shared>& self) {
  pthread_setname_np(pthread_self(), "media-accept");
  for (;;) {
    {
      // A free place first: further connections wait in the listen backlog meanwhile.
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return active < options.max_connections || stopping; });
      if (stopping) return;
    }
    // False comes from the stop signal or a failed poll. Only the stop ends the loop; a failure
    // retries.
    if (!wait_ready(listener.get(), POLLIN, stop.get(), -1)) {
      std::lock_guard lock(mu);
      if (stopping) return;
      continue;
    }
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    // Non-blocking sockets make every later recv and send pass through wait_ready, where the stop
    // signal can interrupt them.
    int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      if (!transient_accept_error(err)) return;  // the server stays down
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
        (void)wait_ready(stop.get(), POLLIN, stop.get(), static_cast<int>(kAcceptPause.count()));
      continue;
    }
    {
      std::lock_guard lock(mu);
      // Counted before the thread starts, so the destructor also waits for a connection whose
      // thread has not run yet.
      ++active;
    }
    try {
      std::thread([self, fd] {
        pthread_setname_np(pthread_self(), "media-conn");
        self->serve(fd);
        self->connection_ended();
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it now: this connection is closed unanswered, the next ones may fare
      // better after a pause.
      ::close(fd);
      // Undoes the count taken for this connection.
      connection_ended();
      (void)wait_ready(stop.get(), POLLIN, stop.get(), static_cast<int>(kAcceptPause.count()));
    }
  }
}

bool MediaServer::Shared::send_all(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        wait_ready(fd, POLLOUT, stop.get(), -1))
      continue;
    // Reached on a send error, on a zero-byte send, or when the wait for room fails because of the
    // stop or a poll failure.
    return false;
  }
  return true;
}

void MediaServer::Shared::linger_and_close(UniqueFd fd) const {
  ::shutdown(fd.get(), SHUT_WR);
  const auto deadline = Clock::now() + kLinger;
  char scratch[kReadBuffer];
  size_t drained = 0;
  // Stops after 1 MiB (1 << 20) drained, after one second, at end of stream or on the stop signal,
  // whichever comes first.
  while (drained < kLingerBytes &&
         wait_ready(fd.get(), POLLIN, stop.get(), remaining_ms(deadline))) {
    ssize_t n = ::recv(fd.get(), scratch, sizeof scratch, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

// Closing with unread bytes would reset the connection, and the client might lose the end of
// the answer; those bytes are drained first.
void MediaServer::Shared::close_connection(UniqueFd fd) const {
  int pending = 0;
  // With nothing unread the connection is closed at once, with no lingering.
  if (::ioctl(fd.get(), FIONREAD, &pending) == 0 && pending > 0) linger_and_close(std::move(fd));
}

void MediaServer::Shared::serve(int raw_fd) {
  UniqueFd fd(raw_fd);
  // Turns off Nagle batching so small answer pieces go out without delay.
  int one = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  RequestHeadParser parser(options.limits);
  // One deadline covers the whole head, so a client sending a byte at a time cannot stretch it.
  const auto deadline = Clock::now() + options.head_timeout;
  char buffer[kReadBuffer];
  auto state = RequestHeadParser::State::NeedMore;
  while (state == RequestHeadParser::State::NeedMore) {
    // A client that is silent or too slow is dropped without an answer.
    if (!wait_ready(fd.get(), POLLIN, stop.get(), remaining_ms(deadline))) return;
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return;
    // End of stream lets the parser decide whether what it has so far is a complete head.
    state = n == 0 ? parser.finish() : parser.feed(std::string_view(buffer, size_t(n)));
  }
  if (state == RequestHeadParser::State::Invalid) return;
  // The rest of the oversized head is still unread, so the connection lingers before closing.
  if (state == RequestHeadParser::State::TooLarge) {
    media_error_response([&](std::string_view b) { return send_all(fd.get(), b); }, 431,
                         "Request Header Fields Too Large");
    linger_and_close(std::move(fd));
    return;
  }
  answer(fd.get(), parser.head());
  close_connection(std::move(fd));
}

void MediaServer::Shared::answer(int fd, const MediaRequestHead& head) {
  const MediaSend send = [&](std::string_view bytes) { return send_all(fd, bytes); };
  // Every early return writes an error answer; the caller then closes the connection the same way
  // for all outcomes.
  if (head.method != "GET") return media_error_response(send, 405, "GET のみ対応しています");

  auto [path, query] = split_target(head.target);
  // The token compared in constant time; only its length may show.
  const bool token_ok = path.size() > token.size() && path[0] == '/' &&
                        sodium_memcmp(path.data() + 1, token.data(), token.size()) == 0;
  if (!token_ok) return media_error_response(send, 403, "forbidden");
  // Example: "/<token>//dir/a%20b.mp4" becomes the remote path "dir/a b.mp4".
  const std::string remote = percent_decode(trim_leading_slashes(path.substr(1 + token.size())));
  const auto pairs = parse_query(query);
  const std::string endpoint = media_endpoint_param(pairs).value_or(default_media_endpoint());

  // The session is fetched per request, so a sign-in or sign-out takes effect on the next request.
  auto client = session();
  if (!client) return media_error_response(send, 502, client.error());
  auto proxied = media_proxy_request(head.range, remote, endpoint, *client);
  if (!proxied) return media_error_response(send, 502, proxied.error());
  media_write_response(send, *proxied);
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(MediaSessionSource session,
                                                        MediaServerOptions options) {
  // libsodium must be initialised before the token's random bytes are drawn.
  if (sodium_init() < 0) return fail("the random source cannot be used");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(options.port);
  if (int rc = ::getaddrinfo("127.0.0.1", service.c_str(), &hints, &found); rc != 0)
    return fail(gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

  auto shared = std::make_shared<Shared>();
  std::string cause = "no address to listen on";
  // The first address that opens, binds and listens is used; otherwise cause holds the last error.
  for (addrinfo* a = found; a; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    int one = 1;
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), kBacklog) != 0) {
      cause = system_error_text(errno);
      continue;
    }
    shared->listener = std::move(fd);
    break;
  }
  if (!shared->listener) return fail(cause);

  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  // When options.port is 0 the kernel picks the port, and it is read back here. sockaddr_in fits
  // because the address is IPv4.
  if (::getsockname(shared->listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0)
    return fail(system_error_text(errno));
  shared->port = ntohs(bound.sin_port);
  shared->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!shared->stop) return fail(system_error_text(errno));
  shared->token = new_token();
  shared->session = std::move(session);
  shared->options = options;
  // Zero would keep the accept loop waiting for ever, so at least one connection is allowed.
  if (shared->options.max_connections == 0) shared->options.max_connections = 1;

  try {
    shared->accept_thread = std::thread([shared] { shared->accept_loop(shared); });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(shared)));
}

MediaServer::MediaServer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// Order matters. The flag and notification release a slot wait, the eventfd write makes every
// wait_ready return, and the join ends accepting. The final wait returns only after every counted
// connection has finished.
MediaServer::~MediaServer() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  s.cv.notify_all();
  const uint64_t one = 1;
  (void)!::write(s.stop.get(), &one, sizeof one);
  if (s.accept_thread.joinable()) s.accept_thread.join();
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.active == 0; });
}

uint16_t MediaServer::port() const { return shared_->port; }
const std::string& MediaServer::token() const { return shared_->token; }
std::string MediaServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(shared_->port) + "/" + shared_->token;
}

Result<std::string> start_media_server(App& app) {
  static std::mutex once;
  static MediaServer* server = nullptr;  // lives as long as the process
  std::lock_guard lock(once);
  // Later calls return the same URL; after a failed start, the next call tries again.
  if (server) return server->base_url();

  MediaServerOptions options;
  if (const char* port = std::getenv("CINDERVALE_TEST_MEDIA_PORT"); port && *port)
    options.port = static_cast<uint16_t>(std::strtoul(port, nullptr, 10));
  AppState* state = &app.state();
  auto started =
      MediaServer::start([state] { return current_session(*state); }, std::move(options));
  if (!started) return std::move(started).take_error();
  server = started->release();
  return server->base_url();
}

std::string media_base_script(std::string_view base_url) {
  // The URL goes in as a JSON string value rather than raw text inside the script.
  return "window.__CINDERVALE_MEDIA_BASE__ = " + compact(json(std::string(base_url))) + ";";
}

}  // namespace cv
