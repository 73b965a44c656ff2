// The page's opener rows of the shell command table, alike in both shells: a local path only
// where the core saved a file during this run, an address only within the opener's scope.
// Admitted calls go to the shell's opener on a task thread, since it may block.
#pragma once

#include "shell/page_router.hpp"

namespace cv::shell {

// plugin:opener|open_path {path}: the folder of a file saved in this run.
// plugin:opener|open_url {url}: an address within the scope.
// plugin:opener|reveal_item_in_dir {path}: such a folder, or an entry directly in it.
ShellCommandTable opener_commands();

}  // namespace cv::shell
