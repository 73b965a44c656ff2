// The local media server: plain HTTP on 127.0.0.1 for the page's audio and video elements.
// Each connection carries one GET for "/<token>/<remote path>?ep=view|video", proxied to the
// service with the signed-in session's credential, and is closed after its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "previews/media_request.hpp"
#include "service/session.hpp"
#include "util/result.hpp"

namespace cv::previews {

struct MediaServerOptions {
  uint16_t port = 0;  // 0: one the system chooses
  // Admitted requests served at once, each by a serving thread of its own; further ones wait
  // their turn, at most max_pending of them.
  size_t max_connections = 64;
  // A serving thread waits this long for the next request before it ends, so that a media
  // element seeking or playing on is served by the threads (and their buffers) of before.
  std::chrono::milliseconds idle_thread_timeout{2'000};
  // Connections still reading their head, watched together by the accept thread; beyond it a
  // new connection pushes out the oldest.
  size_t max_pending = 512;
  std::chrono::milliseconds head_timeout{10'000};  // from the accept to the end of the head
  // A send to the client that makes no progress for this long ends its connection.
  std::chrono::milliseconds send_timeout{30'000};
  HeadLimits limits;
};

// The session copy for one connection, or the error text answered with 502.
using MediaSessionSource = std::function<Result<service::ApiClient>()>;

class MediaServer {
 public:
  // Listens on 127.0.0.1 with a new access token and starts the accept thread. Error: the
  // system's description of what failed.
  static Result<std::unique_ptr<MediaServer>> start(MediaSessionSource session,
                                                    MediaServerOptions options = {});
  // Stops accepting, ends the connections still reading or writing, and waits for them.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/<token>"
  std::string base_url() const;

  struct Shared;

 private:
  explicit MediaServer(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The application's media server: started on first need with the options it was built with,
// stopped with the application's state.
class MediaServerSlot {
 public:
  explicit MediaServerSlot(MediaServerOptions options = {}) : options_(options) {}

  // Starts the server once (a later call answers the same address): its base address, or the
  // cause of the failure, after which a later call tries again.
  Result<std::string> start(MediaSessionSource session);

 private:
  std::mutex mu_;
  const MediaServerOptions options_;
  std::unique_ptr<MediaServer> server_;
};

// Starts the application's media server, which serves its session: its base address, or the
// cause of the failure.
Result<std::string> start_media_server(AppHandle& app);

// The page script that sets window.__CINDERVALE_MEDIA_BASE__ to the base address.
std::string media_base_script(std::string_view base_url);

}  // namespace cv::previews
