/*
 * Accepts connections on a listener and reads each request head on one epoll thread, handing
 * admitted requests on and answering or dropping the rest. Each connection is a Watched, held in
 * heads_ while its head is read and in draining_ after a refusal. Its epoll tag is its own address
 * and self is its place in the list, so close erases it directly. New entries are appended with
 * the current time plus a fixed timeout, so each list is in deadline order: expire pops from the
 * front, and wait_ms looks only at the fronts. run loops until the stop descriptor fires,
 * epoll_wait fails, or accept hits a lasting error.
 */
#include "previews/media_intake.hpp"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <variant>

#include "os/socket_send.hpp"
#include "os/sys_error.hpp"
#include "previews/media_proxy.hpp"

namespace cv::previews {
namespace {

constexpr int kEvents = 64;
// Connections taken from the backlog per wake, so that the heads already watched get their turn.
constexpr int kAcceptsPerWake = 64;
// After a shortage of descriptors or memory at accept, accepting waits this long.
constexpr std::chrono::milliseconds kAcceptPause{100};

// The errors that waiting may cure: too many open descriptors or too little memory.
bool shortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

bool watch(int epoll, int fd, uint32_t events, void* tag, int op = EPOLL_CTL_ADD) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = tag;
  return ::epoll_ctl(epoll, op, fd, &ev) == 0;
}

}  // namespace

// True for errors of a single connection or a passing shortage; accept_ready keeps serving after
// them, and run stops on any other.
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

struct MediaIntake::Watched {
  Watched(os::UniqueFd f, HeadLimits limits, Clock::time_point d)
      : fd(std::move(f)), parser(limits), deadline(d) {}

  os::UniqueFd fd;
  RequestHeadParser parser;
  Clock::time_point deadline;  // of the whole head, or of the draining
  bool draining = false;
  size_t drained = 0;
  // Set right after emplace, before the connection is watched, and kept valid by splice when the
  // node moves to draining_.
  std::list<Watched>::iterator self;  // its place in heads_ or draining_
};

Result<std::unique_ptr<MediaIntake>> MediaIntake::create(int listener, int stop, std::string token,
                                                         MediaIntakeOptions options,
                                                         MediaAdmitted admitted) {
  os::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return fail(os::system_error_text(errno));
  // A max_pending of 0 becomes 1, so add always has room once it has pushed out one connection.
  if (options.max_pending == 0) options.max_pending = 1;
  std::unique_ptr<MediaIntake> intake(new MediaIntake(
      std::move(epoll), listener, stop, std::move(token), options, std::move(admitted)));
  // The tags are the addresses of the two int members, which no Watched can share, so run tells
  // the events apart by pointer.
  if (!watch(intake->epoll_.get(), listener, EPOLLIN, &intake->listener_) ||
      !watch(intake->epoll_.get(), stop, EPOLLIN, &intake->stop_))
    return fail(os::system_error_text(errno));
  return intake;
}

MediaIntake::MediaIntake(os::UniqueFd epoll, int listener, int stop, std::string token,
                         MediaIntakeOptions options, MediaAdmitted admitted)
    : epoll_(std::move(epoll)),
      listener_(listener),
      stop_(stop),
      token_(std::move(token)),
      options_(options),
      admitted_(std::move(admitted)) {}

MediaIntake::~MediaIntake() = default;

void MediaIntake::run() {
  epoll_event events[kEvents];
  for (;;) {
    const auto now = Clock::now();
    expire(now);
    if (accept_paused_ && now >= accept_resumes_) {
      accept_paused_ = !watch(epoll_.get(), listener_, EPOLLIN, &listener_, EPOLL_CTL_MOD);
      // A pause whose re-arm fails is retried kAcceptPause later.
      if (accept_paused_) accept_resumes_ = now + kAcceptPause;
    }
    const int n = ::epoll_wait(epoll_.get(), events, kEvents, wait_ms(now));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bool stopped = false, accepting = false;
    // Each connection appears at most once in a batch and is closed only by its own event;
    // new connections come last, as they may push out the oldest ones.
    for (int i = 0; i < n; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &stop_) {
        stopped = true;
      } else if (tag == &listener_) {
        accepting = true;
      } else {
        auto& w = *static_cast<Watched*>(tag);
        w.draining ? drain(w) : read_head(w);
      }
    }
    // Stop is acted on after the batch, so heads that fired with it are read once before all are
    // dropped.
    if (stopped || (accepting && !accept_ready())) break;
  }
  // Leaving run drops every pending connection without an answer.
  heads_.clear();
  draining_.clear();
}

bool MediaIntake::accept_ready() {
  // The listener is level-triggered, so a backlog deeper than 64 stays readable and is taken over
  // later wakes.
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      add(os::UniqueFd(fd));
      continue;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return true;
    if (err == EINTR) continue;
    if (!transient_accept_error(err)) return false;  // the server stays down
    if (shortage(err)) {
      // Turns off the listener's events rather than spinning on a listener that stays readable;
      // run re-arms it once accept_resumes_ has passed.
      pause_accepting(Clock::now());
      return true;
    }
  }
  return true;
}

void MediaIntake::add(os::UniqueFd fd) {
  // At the limit, a draining connection goes first, then the oldest head; with max_pending 1 and
  // one head waiting, that head is dropped for the new one.
  if (heads_.size() + draining_.size() >= options_.max_pending) {
    // A refused connection has had its answer; of the heads, the oldest has waited longest.
    if (!draining_.empty())
      draining_.pop_front();
    else
      heads_.pop_front();
  }
  heads_.emplace_back(std::move(fd), options_.limits, Clock::now() + options_.head_timeout);
  Watched& w = heads_.back();
  w.self = std::prev(heads_.end());
  // When epoll refuses the descriptor, the new entry is dropped, and any connection pushed out for
  // it stays gone.
  if (!watch(epoll_.get(), w.fd.get(), EPOLLIN, &w)) heads_.pop_back();
}

void MediaIntake::read_head(Watched& w) {
  char buffer[kMediaReadBuffer];
  const ssize_t n = ::recv(w.fd.get(), buffer, sizeof buffer, 0);
  if (n < 0) {
    // A read that would block or was interrupted waits for the next event; any other error drops
    // the connection.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) close(w);
    return;
  }
  // A zero-byte read is the peer's end of sending, so the parser is told that no more comes.
  const auto state =
      n == 0 ? w.parser.finish() : w.parser.feed(std::string_view(buffer, static_cast<size_t>(n)));
  switch (state) {
    case RequestHeadParser::State::NeedMore:
      return;
    case RequestHeadParser::State::Invalid:
      return close(w);
    case RequestHeadParser::State::TooLarge:
      // This refusal always lingers, since the client may still be sending the rest of its head.
      return refuse(w, 431, "Request Header Fields Too Large", true);
    case RequestHeadParser::State::Done:
      break;
  }
  auto verdict = admit_media_request(w.parser.head(), token_);
  if (const auto* refusal = std::get_if<MediaRefusal>(&verdict))
    return refuse(w, refusal->code, refusal->body, false);
  (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, w.fd.get(), nullptr);
  os::UniqueFd fd = std::move(w.fd);
  heads_.erase(w.self);
  admitted_(std::move(fd), std::get<MediaCall>(std::move(verdict)));
}

void MediaIntake::refuse(Watched& w, int code, std::string_view body, bool linger) {
  std::string answer;
  media_error_response(
      [&](std::string_view bytes) {
        answer += bytes;
        return true;
      },
      code, body);
  // A fresh connection's send buffer takes these few bytes at once; otherwise it gets nothing.
  if (!os::send_all(w.fd.get(), answer, MSG_DONTWAIT, [] { return false; })) return close(w);
  int pending = 0;
  // Without linger, the connection is kept to drain only if unread bytes wait in its receive
  // buffer; a quiet one is closed at once.
  if (!linger && !(::ioctl(w.fd.get(), FIONREAD, &pending) == 0 && pending > 0)) return close(w);
  ::shutdown(w.fd.get(), SHUT_WR);
  w.draining = true;
  w.deadline = Clock::now() + kMediaLinger;
  // splice moves the node without copying, so w.self and its epoll tag stay valid.
  draining_.splice(draining_.end(), heads_, w.self);
}

void MediaIntake::drain(Watched& w) {
  char scratch[kMediaReadBuffer];
  const ssize_t n = ::recv(w.fd.get(), scratch, sizeof scratch, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Zero bytes is the peer's close, and any other error also ends the connection; past
  // kMediaLingerBytes drained it is cut off.
  if (n <= 0) return close(w);
  w.drained += static_cast<size_t>(n);
  if (w.drained >= kMediaLingerBytes) close(w);
}

// Erasing through self destroys w, so every caller returns right after.
void MediaIntake::close(Watched& w) { (w.draining ? draining_ : heads_).erase(w.self); }

void MediaIntake::expire(Clock::time_point now) {
  // A client that is silent or too slow is dropped without an answer.
  while (!heads_.empty() && heads_.front().deadline <= now) heads_.pop_front();
  while (!draining_.empty() && draining_.front().deadline <= now) draining_.pop_front();
}

int MediaIntake::wait_ms(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (!heads_.empty()) consider(heads_.front().deadline);
  if (!draining_.empty()) consider(draining_.front().deadline);
  if (accept_paused_) consider(accept_resumes_);
  if (!next) return -1;
  if (*next <= now) return 0;
  // Rounded up so the wait never ends before the deadline: 1.2 ms left waits 2 ms; -1 above means
  // there is no deadline at all.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void MediaIntake::pause_accepting(Clock::time_point now) {
  // Events of 0 keep the listener registered but silent until run sets it back to EPOLLIN.
  accept_paused_ = true;
  accept_resumes_ = now + kAcceptPause;
  (void)watch(epoll_.get(), listener_, 0, &listener_, EPOLL_CTL_MOD);
}

}  // namespace cv::previews
