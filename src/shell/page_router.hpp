// The one road of every page call, shared by both shells. A name "plugin:<name>|<command>" is a
// shell command: it must be in the page's permission list and come from the window "main",
// and it runs from the shell command table (the rows every shell serves alike, then the
// shell's own). Every other name goes to the application's command handler, and a name that
// is neither gets the not-found answer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "util/json.hpp"

namespace cv::shell {

// What the shell's rows act on: the shell itself, the application's context, the folders the
// opener may open and the application's updater. Each lives as long as the shell; the updater
// as long as a task still works with it, too.
struct ShellHost {
  Shell& shell;
  const AppContext& context;
  const os::SavedFolders& saved_folders;
  std::shared_ptr<update::Updater> updater;
};

// One call of a shell command, on the main thread. A row that answers later (a dialog) keeps
// the reply and copies what it needs of the arguments: the call itself lives only while the row
// runs.
struct ShellCommandCall {
  const ShellHost& host;
  std::string_view name;
  std::string window;  // the window it acts on: the caller's, or the one its "label" names
  const json& args;    // the argument object as sent (null when it was not JSON)
  ReplyFn reply;       // now or later, from any thread, exactly once
};

using ShellCommand = std::function<void(ShellCommandCall&)>;
using ShellCommandTable = std::map<std::string, ShellCommand, std::less<>>;

// A row that answers at once with what `f` gives.
ShellCommand answer_now(std::function<Result<json>(ShellCommandCall&)> f);

// The rows every shell serves alike: the application's identity, start at login, the process
// and the updater.
ShellCommandTable common_shell_commands();

// The shell's text for a name that is neither a command nor a shell command.
std::string command_not_found(std::string_view name);

class PageRouter {
 public:
  // `shell_rows` are the shell's own commands; a row of the same name as a common one
  // replaces it.
  PageRouter(ShellHost host, std::function<bool(CommandCall&)> command_handler,
             ShellCommandTable shell_rows);

  // Main thread. `window` is the label of the calling window.
  void route(std::string name, std::string args_json, std::string window, ReplyFn reply);

 private:
  void run_shell_command(std::string_view name, const std::string& args_json, std::string window,
                         ReplyFn reply);

  ShellHost host_;
  std::function<bool(CommandCall&)> command_handler_;
  ShellCommandTable rows_;
};

// The router of a shell built from `description`: its command handler bound to the
// application's handle, the opener's rows given its saved folders, the updater's rows its
// updater. Error when the description lacks one of them.
Result<std::unique_ptr<PageRouter>> make_page_router(Shell& shell, const AppContext& context,
                                                     const AppDescription& description,
                                                     ShellCommandTable shell_rows);

}  // namespace cv::shell
