// Shell command rows of the program's own facilities that every shell serves the same way:
// start at login through the XDG autostart entry of the running program, and the process's
// exit and restart as the desktop program does them. A shell that must act otherwise (the
// development host records the process calls) replaces the rows of the same name.
#pragma once

#include "shell/page_router.hpp"

namespace cv::shell {

// plugin:autostart|is_enabled, enable, disable.
ShellCommandTable autostart_commands();
// plugin:process|exit {code}: the event loop ends with the code; plugin:process|restart: the
// loop ends, and once the shell is gone the program runs again with its first arguments.
ShellCommandTable process_commands();

// The exit code of a call's {code}: an integer that fits an int, 0 when absent.
Result<int> exit_code_argument(const json& args);

}  // namespace cv::shell
