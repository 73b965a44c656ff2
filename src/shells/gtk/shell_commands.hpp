// The GTK shell's own rows of the shell command table: the window controls of the page's title
// bar and what the page reads of its window.
#pragma once

#include <string_view>

#include "shell/page_router.hpp"

namespace cv::gtk {

class ShellWindow;

// What the commands need of the shell.
class ShellCommandHost {
 public:
  virtual ShellWindow* find_window(std::string_view label) = 0;
  // A close as the system asks for it: the window-event listener may keep the window open.
  virtual void close_window(ShellWindow& window) = 0;

 protected:
  ~ShellCommandHost() = default;
};

// The rows; each acts on the window its call names.
shell::ShellCommandTable shell_commands(ShellCommandHost& host);

}  // namespace cv::gtk
