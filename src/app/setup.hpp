// The setup hook that runs once the event loop has started, and the window-event listener.
#pragma once

#include "commands/app_handle.hpp"

namespace cv::app {

Status setup_tray_and_media(AppHandle& app);
void on_close_requested(AppHandle& app, shell::WindowEvent& event);

}  // namespace cv::app
