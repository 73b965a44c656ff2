// The page's command table and its dispatcher.
#pragma once

#include <string_view>
#include <vector>

#include "commands/app.hpp"
#include "commands/command_args.hpp"

namespace cv::app {

// MainThread: to its end inside the handler. Task: a task of its own on the command pool.
// LocalTask: a task of its own on the pool of commands that do no network work, so it starts at
// once however many network commands wait.
enum class RunsOn { MainThread, Task, LocalTask };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunsOn runs;
};

// The 36 commands of the page, in the order of the table.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Routes one call: false for a name that is not a command (the shell then answers its
// not-found text). Task and local task commands start on their pool and answer when they end.
bool invoke_handler(App& app, shell::CommandCall& call);

}  // namespace cv::app
