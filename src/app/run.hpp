// Start-up, the command table and its dispatcher.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/command_args.hpp"
#include "platform/shell.hpp"

namespace cv {

enum class RunsOn { MainThread, Task };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunsOn runs;
};

// The 36 commands of the page, in the order of the table.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Routes one call: false for a name that is not a command (the shell then answers its
// not-found text). Task commands start on the task pool and answer when they end.
bool invoke_handler(App& app, CommandCall& call);

// The description of the application: plugins, shared state, setup hook, listener, handler.
AppDescription describe_application();

// The program's entry body: builds the context on a thread with an 8 MiB stack, builds the
// application on `shell` and runs its event loop. Ends the process with the loop's exit code.
[[noreturn]] void run(std::unique_ptr<Shell> shell);

}  // namespace cv
