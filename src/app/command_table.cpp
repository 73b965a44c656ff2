/*
 * Joins each subsystem's command rows into one table built on first use, finds a row by name,
 * checks that the table is whole, and dispatches a call. A call runs either on the calling thread
 * or on a task pool, and in both cases it is answered through its own reply callable.
 */
#include "app/command_table.hpp"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "mount/mount_commands.hpp"
#include "os/task_pool.hpp"
#include "previews/preview_commands.hpp"
#include "service/file_commands.hpp"
#include "service/library_commands.hpp"
#include "service/session_commands.hpp"
#include "settings/settings_commands.hpp"
#include "transfers/transfer_commands.hpp"

namespace cv::app {
namespace {

std::vector<CommandRow> joined_rows() {
  std::vector<CommandRow> table;
  for (auto family :
       {settings::settings_commands, service::session_commands, service::file_commands,
        service::library_commands, transfers::transfer_commands, previews::preview_commands,
        mount::mount_commands}) {
    // Rows are moved out of each family's vector and appended in the listed order, settings first
    // and mount last.
    std::vector<CommandRow> rows = family();
    table.insert(table.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
  }
  return table;
}

CommandResult run_body(AppHandle& app, const CommandRow& row, const std::string& args_json) {
  // When the declared arguments cannot be taken from the parsed object, that error is the reply
  // and the body never runs.
  ArgObject object = parse_arg_object(args_json);
  auto args = take_args(row.name, row.args, object);
  if (!args) return std::move(args).take_error();
  return row.body(app, *args);
}

}  // namespace

const std::vector<CommandRow>& command_table() {
  // A function-local static is built once, even with concurrent first calls, and lives until the
  // program ends.
  static const std::vector<CommandRow> table = joined_rows();
  return table;
}

const CommandRow* find_command(std::string_view name) {
  // A linear scan where the first match wins; check_command_table rules out a second row of the
  // same name.
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

Status check_command_table(const std::vector<CommandRow>& rows) {
  std::set<std::string_view> seen;
  for (const auto& row : rows) {
    // The checks run in order (duplicate name, missing body, then count), and only the first
    // failure is reported. For example, 35 distinct rows give "35 commands are declared where 36
    // belong".
    if (!seen.insert(row.name).second)
      return fail("the command " + std::string(row.name) + " is declared twice");
    if (!row.body) return fail("the command " + std::string(row.name) + " has no body");
  }
  if (rows.size() != kCommandCount)
    return fail(std::to_string(rows.size()) + " commands are declared where " +
                std::to_string(kCommandCount) + " belong");
  return ok_status();
}

bool invoke_handler(AppHandle& app, shell::CommandCall& call) {
  const CommandRow* row = find_command(call.name);
  if (!row) return false;
  if (row->runs == RunsOn::MainThread) {
    call.reply(run_body(app, *row, call.args_json));
    return true;
  }
  // The reply is shared between the task and this frame, so that it can still be answered here
  // after the task has been moved into a pool that fails to start it.
  auto reply = std::make_shared<decltype(call.reply)>(std::move(call.reply));
  auto task = [app, row, args = std::move(call.args_json), reply]() mutable {
    (*reply)(run_body(app, *row, args));
  };
  Status started = row->runs == RunsOn::LocalTask ? os::spawn_local_task(std::move(task))
                                                  : os::spawn_task(std::move(task));
  // A start failure becomes the reply, so the call is answered either way and true still tells the
  // shell the name was a command.
  if (!started) (*reply)(std::move(started).take_error());
  return true;
}

}  // namespace cv::app
