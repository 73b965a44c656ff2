// The page's command table, joined from the rows each subsystem declares, and its dispatcher.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/command_row.hpp"
#include "util/result.hpp"

namespace cv::app {

inline constexpr std::size_t kCommandCount = 36;

// The 36 commands of the page: settings, session, files, pins, trash and jobs, transfers,
// previews, mount, each subsystem's rows in its own order.
const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// Whether `rows` is a whole table: kCommandCount rows, each name once, each with a body. Run at
// start-up, which refuses to go on without it.
Status check_command_table(const std::vector<CommandRow>& rows);

// Routes one call: false for a name that is not a command (the shell then answers its
// not-found text). Task and local task commands start on their pool and answer when they end.
bool invoke_handler(AppHandle& app, shell::CommandCall& call);

}  // namespace cv::app
