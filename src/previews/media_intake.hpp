// The media server's intake: one thread accepts connections and reads all their request heads
// at once without blocking, so a silent or slow client holds nothing but its place in a bounded
// set. Refusals (403, 405, 431) are answered there too; only an admitted request is handed on
// to be served.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "os/unique_fd.hpp"
#include "previews/media_request.hpp"
#include "util/result.hpp"

namespace cv::previews {

// After a refusal or an answer, the unread rest of a request is drained for at most this long
// (and this much), so that closing does not reset the connection before the client has read
// the answer.
inline constexpr std::chrono::milliseconds kMediaLinger{1000};
inline constexpr size_t kMediaLingerBytes = 1 << 20;
// Requests are read in pieces of this size.
inline constexpr size_t kMediaReadBuffer = 8192;

// Whether an accept failure concerns only the connection being accepted or a passing shortage;
// any other one ends accepting.
bool transient_accept_error(int err);

struct MediaIntakeOptions {
  // Connections watched at once: heads still being read and refused ones draining their rest.
  // A new connection beyond it pushes out the oldest (a drained one first).
  size_t max_pending = 512;
  std::chrono::milliseconds head_timeout{10'000};  // from the accept to the end of the head
  HeadLimits limits;
};

// Takes an admitted connection (non-blocking) with its call; runs on the intake thread, so it
// must not block.
using MediaAdmitted = std::function<void(os::UniqueFd fd, MediaCall call)>;

class MediaIntake {
 public:
  // Watches `listener` (non-blocking) and `stop` (readable once the server stops). Error: the
  // system's description of what failed.
  static Result<std::unique_ptr<MediaIntake>> create(int listener, int stop, std::string token,
                                                     MediaIntakeOptions options,
                                                     MediaAdmitted admitted);
  ~MediaIntake();
  MediaIntake(const MediaIntake&) = delete;
  MediaIntake& operator=(const MediaIntake&) = delete;

  // Accepts and reads heads until the stop, or until accepting fails for good; then closes the
  // connections it still watches.
  void run();

 private:
  struct Watched;
  using Clock = std::chrono::steady_clock;

  MediaIntake(os::UniqueFd epoll, int listener, int stop, std::string token,
              MediaIntakeOptions options, MediaAdmitted admitted);
  bool accept_ready();  // false when accepting failed for good
  void add(os::UniqueFd fd);
  void read_head(Watched& w);
  void drain(Watched& w);
  void refuse(Watched& w, int code, std::string_view body, bool linger);
  void close(Watched& w);
  void expire(Clock::time_point now);
  int wait_ms(Clock::time_point now) const;
  void pause_accepting(Clock::time_point now);

  os::UniqueFd epoll_;
  int listener_;
  int stop_;
  std::string token_;
  MediaIntakeOptions options_;
  MediaAdmitted admitted_;
  std::list<Watched> heads_;            // in the order of their accept, so of their deadlines
  std::list<Watched> draining_;         // in the order of their refusal, so of their deadlines
  Clock::time_point accept_resumes_{};  // after a shortage of descriptors or memory
  bool accept_paused_ = false;
};

}  // namespace cv::previews
