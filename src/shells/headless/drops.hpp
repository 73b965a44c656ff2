// Files dropped on the headless window, sent by a test over the host's own route (only with the
// host's token): POST /test/drop {"type", "paths", "position"} sends that "window-drag-drop" event
// to the page, as the desktop window does for a real drop.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "shells/headless/loopback_http.hpp"
#include "shells/headless/test_routes.hpp"

namespace cv::headless {

using Emitter = std::function<void(const std::string& event, const shell::JsonText& payload)>;

// Adds the route above; before any catch-all route of the server.
void add_drop_route(LoopbackServer& server, Authorizer authorized, Emitter emit);

// Whether a POST to `path` is the drop route, whose body is read.
bool is_drop_route(std::string_view path);

}  // namespace cv::headless
