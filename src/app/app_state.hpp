// The application's shared state as the program starts it: the session's state with the
// objects of the families above it put in, each built with its clock and settings.
#pragma once

#include <memory>

#include "service/session.hpp"

namespace cv::app {

// A new state holding the media server's slot (CINDERVALE_TEST_MEDIA_PORT, when set, chooses
// its loopback port, so that a test can make the start fail) and the mount client's caches on
// the monotonic clock.
std::shared_ptr<service::AppState> make_app_state();

}  // namespace cv::app
