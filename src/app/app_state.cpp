/*
 * Builds the application's shared state, putting into its owned objects the media server's slot
 * and the mount caches.
 */
#include "app/app_state.hpp"

#include <cstdlib>

#include "mount/mount_caches.hpp"
#include "previews/media_server.hpp"

namespace cv::app {
namespace {

previews::MediaServerOptions media_options() {
  previews::MediaServerOptions options;
  if (const char* port = std::getenv("CINDERVALE_TEST_MEDIA_PORT"); port && *port)
    options.port = static_cast<uint16_t>(std::strtoul(port, nullptr, 10));
  return options;
}

}  // namespace

std::shared_ptr<service::AppState> make_app_state() {
  auto state = std::make_shared<service::AppState>();
  state->owned.put(std::make_shared<previews::MediaServerSlot>(media_options()));
  state->owned.put(std::make_shared<mount::MountCaches>());
  return state;
}

}  // namespace cv::app
