// The setup hook that runs once the event loop has started, and the window-event listener.
#pragma once

#include "commands/app.hpp"

namespace cv::app {

Status setup_tray_and_media(App& app);
void on_close_requested(App& app, shell::WindowEvent& event);

}  // namespace cv::app
