// The headless shell's own rows of the shell command table: its one window "main" as the page's
// title bar drives it. The window has no pixels; it keeps what the commands change and read.
#pragma once

#include "shell/page_router.hpp"

namespace cv::headless {

// What the commands need of the shell, on the main loop.
class WindowHost {
 public:
  // A close as the system asks for it: the window-event listener may keep the window open.
  virtual void close_window() = 0;
  virtual void set_visible(bool visible) = 0;
  virtual bool visible() const = 0;
  // Reports the new state to the page as the GTK shell does ("window-resized").
  virtual void set_maximized(bool maximized) = 0;
  virtual bool maximized() const = 0;

 protected:
  ~WindowHost() = default;
};

shell::ShellCommandTable shell_commands(WindowHost& host);

}  // namespace cv::headless
