// The shell's own commands that the page calls by "plugin:<name>|<command>": the window
// controls of the page's title bar and the application's identity.
#pragma once

#include <string_view>

#include "platform/shell.hpp"

namespace cv {
struct AppContext;
}

namespace cv::gtk {

class ShellWindow;

// What the commands need of the shell.
class ShellCommandHost {
 public:
  virtual ShellWindow* find_window(std::string_view label) = 0;
  // A close as the system asks for it: the window-event listener may keep the window open.
  virtual void close_window(ShellWindow& window) = 0;
  virtual const AppContext& app_context() const = 0;

 protected:
  ~ShellCommandHost() = default;
};

// Runs one permitted shell command for the page in `caller`'s window. An argument "label"
// names another window. Commands the shell does not serve answer "<name> は未対応です".
Result<JsonText> run_shell_command(ShellCommandHost& host, ShellWindow& caller,
                                   std::string_view name, std::string_view args_json);

}  // namespace cv::gtk
