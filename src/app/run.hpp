// Start-up: the application's description, its handle, and the program's entry body.
#pragma once

#include <memory>

#include "commands/app_handle.hpp"

namespace cv::app {

// The description of the application: plugins, setup hook, listener, handler. Its handle is
// bound by `bind_application`.
shell::AppDescription describe_application();
// Gives the description the application's handle on `shell` with a new shared state
// (make_app_state), the opener's rows that state's saved folders and the updater's rows its
// updater.
void bind_application(shell::AppDescription& description, shell::Shell& shell,
                      std::shared_ptr<const AppContext> context);

// The program's entry body: builds the context on a thread with an 8 MiB stack, builds the
// application on `shell` and runs its event loop. Ends the process with the loop's exit code.
[[noreturn]] void run(std::unique_ptr<shell::Shell> shell);

}  // namespace cv::app
