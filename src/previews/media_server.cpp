#include "previews/media_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "os/random_token.hpp"
#include "os/socket_send.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"
#include "previews/media_intake.hpp"
#include "previews/media_proxy.hpp"
#include "util/json.hpp"

namespace cv::previews {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 128;
// A serving thread keeps the room of its last answer up to this size (a bounded answer and the
// piece that took it past the bound).
constexpr size_t kMediaBufferKept = kMediaMaxAnswer + (size_t{1} << 20);

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on `fd` or for the stop signal; -1 waits without end. Answers whether
// `fd` is ready (false on a time-out, the stop or a failure).
bool wait_ready(int fd, short events, int stop_fd, int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || fds[1].revents) return false;
    return fds[0].revents != 0;
  }
}

// An admitted connection with what it asks for.
struct Admitted {
  os::UniqueFd fd;
  MediaCall call;
};

}  // namespace

struct MediaServer::Shared : std::enable_shared_from_this<Shared> {
  MediaSessionSource session;
  MediaServerOptions options;
  os::UniqueFd listener;
  os::UniqueFd stop;  // an eventfd, readable once the server stops
  uint16_t port = 0;
  std::string token;
  std::unique_ptr<MediaIntake> intake;
  std::thread accept_thread;

  std::mutex mu;
  std::condition_variable work;   // a request waits, or the server stops
  std::condition_variable ended;  // a serving thread has ended
  size_t threads = 0;             // serving threads alive
  size_t idle = 0;                // of them, those waiting for a request
  std::deque<Admitted> waiting;   // admitted, waiting for a serving thread
  bool stopping = false;

  void hand_over(os::UniqueFd fd, MediaCall call);
  void serve_from(Admitted first);
  void serve(Admitted connection, std::string& buffer);
  bool send_all(int fd, std::string_view bytes) const;
  void close_connection(os::UniqueFd fd) const;
};

// On the accept thread: an idle serving thread takes the connection, else a new one while there
// are fewer than the bound, else it waits its turn.
void MediaServer::Shared::hand_over(os::UniqueFd fd, MediaCall call) {
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    if (idle > waiting.size()) {
      waiting.push_back({std::move(fd), std::move(call)});
      work.notify_one();
      return;
    }
    if (threads >= options.max_connections) {
      // No room to wait either: closed unanswered.
      if (waiting.size() < options.max_pending) waiting.push_back({std::move(fd), std::move(call)});
      return;
    }
    ++threads;
  }
  try {
    std::thread([self = shared_from_this(),
                 first = Admitted{std::move(fd), std::move(call)}]() mutable {
      pthread_setname_np(pthread_self(), "media-conn");
      self->serve_from(std::move(first));
    }).detach();
  } catch (const std::system_error&) {
    // No thread for it now: this connection is closed unanswered, later ones may fare better.
    std::lock_guard lock(mu);
    --threads;
    ended.notify_all();
  }
}

// A serving thread: its first connection, then those that wait or come while it waits, until
// none has come for the idle time. Its buffer receives one answer after another.
void MediaServer::Shared::serve_from(Admitted first) {
  std::string buffer;
  serve(std::move(first), buffer);
  std::unique_lock lock(mu);
  for (;;) {
    if (waiting.empty() && !stopping) {
      ++idle;
      work.wait_for(lock, options.idle_thread_timeout,
                    [&] { return stopping || !waiting.empty(); });
      --idle;
    }
    if (stopping || waiting.empty()) break;
    Admitted next = std::move(waiting.front());
    waiting.pop_front();
    lock.unlock();
    serve(std::move(next), buffer);
    lock.lock();
  }
  --threads;
  ended.notify_all();
}

bool MediaServer::Shared::send_all(int fd, std::string_view bytes) const {
  const int timeout_ms = static_cast<int>(
      std::clamp<int64_t>(options.send_timeout.count(), 0, std::numeric_limits<int>::max()));
  // A client that takes nothing for the whole time-out loses its connection.
  return os::send_all(fd, bytes, 0,
                      [&] { return wait_ready(fd, POLLOUT, stop.get(), timeout_ms); });
}

// Closing with unread bytes would reset the connection, and the client might lose the end of
// the answer; those bytes are drained first.
void MediaServer::Shared::close_connection(os::UniqueFd fd) const {
  int pending = 0;
  if (::ioctl(fd.get(), FIONREAD, &pending) != 0 || pending == 0) return;
  ::shutdown(fd.get(), SHUT_WR);
  const auto deadline = Clock::now() + kMediaLinger;
  char scratch[kMediaReadBuffer];
  size_t drained = 0;
  while (drained < kMediaLingerBytes &&
         wait_ready(fd.get(), POLLIN, stop.get(), remaining_ms(deadline))) {
    ssize_t n = ::recv(fd.get(), scratch, sizeof scratch, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

void MediaServer::Shared::serve(Admitted connection, std::string& buffer) {
  const int fd = connection.fd.get();
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const MediaSend send = [&](std::string_view bytes) { return send_all(fd, bytes); };
  const MediaCall& call = connection.call;
  [&] {
    auto client = session();
    if (!client) return media_error_response(send, 502, client.error());
    auto proxied = media_proxy_request(call.range, call.remote_path, call.endpoint, *client,
                                       std::move(buffer));
    if (!proxied) return media_error_response(send, 502, proxied.error());
    media_write_response(send, *proxied);
    // The room of an answer of the usual size is kept for the next one.
    if (proxied->body.capacity() <= kMediaBufferKept) buffer = std::move(proxied->body);
  }();
  close_connection(std::move(connection.fd));
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(MediaSessionSource session,
                                                        MediaServerOptions options) {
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
  for (addrinfo* a = found; a; a = a->ai_next) {
    os::UniqueFd fd(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    int one = 1;
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), kBacklog) != 0) {
      cause = os::system_error_text(errno);
      continue;
    }
    shared->listener = std::move(fd);
    break;
  }
  if (!shared->listener) return fail(cause);

  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(shared->listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0)
    return fail(os::system_error_text(errno));
  shared->port = ntohs(bound.sin_port);
  shared->stop = os::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!shared->stop) return fail(os::system_error_text(errno));
  shared->token = os::random_token();
  shared->session = std::move(session);
  shared->options = options;
  if (shared->options.max_connections == 0) shared->options.max_connections = 1;
  Shared* raw = shared.get();  // the intake lives inside it
  auto intake = MediaIntake::create(
      shared->listener.get(), shared->stop.get(), shared->token,
      {.max_pending = options.max_pending,
       .head_timeout = options.head_timeout,
       .limits = options.limits},
      [raw](os::UniqueFd fd, MediaCall call) { raw->hand_over(std::move(fd), std::move(call)); });
  if (!intake) return std::move(intake).take_error();
  shared->intake = std::move(*intake);

  try {
    shared->accept_thread = std::thread([shared] {
      pthread_setname_np(pthread_self(), "media-accept");
      shared->intake->run();
    });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(shared)));
}

MediaServer::MediaServer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

MediaServer::~MediaServer() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  s.work.notify_all();
  const uint64_t one = 1;
  (void)!::write(s.stop.get(), &one, sizeof one);
  if (s.accept_thread.joinable()) s.accept_thread.join();
  std::unique_lock lock(s.mu);
  s.waiting.clear();
  s.ended.wait(lock, [&] { return s.threads == 0; });
}

uint16_t MediaServer::port() const { return shared_->port; }
const std::string& MediaServer::token() const { return shared_->token; }
std::string MediaServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(shared_->port) + "/" + shared_->token;
}

Result<std::string> MediaServerSlot::start(MediaSessionSource session) {
  std::lock_guard lock(mu_);
  if (server_) return server_->base_url();
  auto started = MediaServer::start(std::move(session), options_);
  if (!started) return std::move(started).take_error();
  server_ = std::move(*started);
  return server_->base_url();
}

Result<std::string> start_media_server(AppHandle& app) {
  // The slot lives in the state and goes before its session: the pointer outlives every call.
  service::AppState* state = &app.state();
  return state->owned.get<MediaServerSlot>().start(
      [state] { return service::current_session(*state); });
}

std::string media_base_script(std::string_view base_url) {
  return "window.__CINDERVALE_MEDIA_BASE__ = " + compact(json(std::string(base_url))) + ";";
}

}  // namespace cv::previews
