// What both shells keep once built: the application's description and context, and the router
// of the page's calls over the common rows, the opener's and the shell's own.
#pragma once

#include <memory>

#include "shell/page_router.hpp"
#include "shell/shell.hpp"

namespace cv::shell {

struct BuiltApp {
  AppDescription description;
  std::shared_ptr<const AppContext> context;
  std::unique_ptr<PageRouter> router;  // null until built

  AppHandle& app() const { return *description.app; }
};

// The part of Shell::build that every shell does alike: `shell_rows` are the shell's own rows,
// the opener's join them. Error without a context or when the description lacks a handle.
Result<BuiltApp> build_app(Shell& shell, AppDescription description,
                           std::shared_ptr<const AppContext> context, ShellCommandTable shell_rows);

}  // namespace cv::shell
