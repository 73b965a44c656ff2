// One command of the page as a row: its name, the arguments it takes, where it runs and its
// body. Each subsystem declares its rows beside their bodies; the application joins them.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/command_args.hpp"

namespace cv {

// MainThread: to its end inside the handler. Task: a task of its own on the command pool.
// LocalTask: a task of its own on the pool of commands that do no network work, so it starts at
// once however many network commands wait.
enum class RunsOn { MainThread, Task, LocalTask };

using CommandResult = Result<shell::JsonText>;
using CommandBody = std::function<CommandResult(AppHandle&, const Args&)>;

struct CommandRow {
  std::string_view name;
  std::vector<ArgSpec> args;  // taken in this order
  RunsOn runs;
  CommandBody body;
};

// A body's answer from a JSON value, or from a value or its error.
using shell::as_answer;
using shell::to_json_text;

}  // namespace cv
