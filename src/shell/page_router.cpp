/*
 * Routes each page call either to the shell command table or to the application's command handler.
 * common_shell_commands assembles the shared rows, and the PageRouter constructor lays the shell's
 * own rows over them. route splits calls by the "plugin:" prefix. run_shell_command checks the
 * permission and the calling window, finds the row, resolves the target window from "label", and
 * runs the row with a call that exists only while the row runs. make_page_router checks the
 * description's handles and binds the application's handler to its handle.
 */
#include "shell/page_router.hpp"

#include "config/context.hpp"
#include "shell/facility_commands.hpp"
#include "shell/updater_commands.hpp"

namespace cv::shell {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";

}  // namespace

ShellCommand answer_now(std::function<Result<json>(ShellCommandCall&)> f) {
  // The row replies once, synchronously, with the value's compact JSON or with its error.
  return [f = std::move(f)](ShellCommandCall& call) { call.reply(as_answer(f(call))); };
}

ShellCommandTable common_shell_commands() {
  ShellCommandTable rows = {
      {"plugin:app|name", answer_now([](ShellCommandCall& c) -> Result<json> {
         return json(c.host.context.product_name);
       })},
      {"plugin:app|version", answer_now([](ShellCommandCall& c) -> Result<json> {
         return json(c.host.context.version);
       })},
      {"plugin:app|identifier", answer_now([](ShellCommandCall& c) -> Result<json> {
         return json(c.host.context.identifier);
       })},
  };
  // std::map::merge moves only names not already present, so on a clash the row that is already in
  // `rows` stays.
  rows.merge(autostart_commands());
  rows.merge(process_commands());
  rows.merge(updater_commands());
  return rows;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

PageRouter::PageRouter(ShellHost host, std::function<bool(CommandCall&)> command_handler,
                       ShellCommandTable shell_rows)
    : host_(std::move(host)),
      command_handler_(std::move(command_handler)),
      rows_(common_shell_commands()) {
  // Assignment replaces a common row of the same name, unlike the merges above.
  for (auto& row : shell_rows) rows_[row.first] = std::move(row.second);
}

void PageRouter::route(std::string name, std::string args_json, std::string window, ReplyFn reply) {
  if (name.starts_with(kShellPrefix))
    return run_shell_command(name, args_json, std::move(window), std::move(reply));
  // The reply is copied rather than moved, so the not-found answer below can still use it when the
  // handler returns false.
  CommandCall call{std::move(name), std::move(args_json), reply};
  // An absent handler and a handler that declines both answer "Command <name> not found".
  if (!command_handler_ || !command_handler_(call)) reply(fail(command_not_found(call.name)));
}

void PageRouter::run_shell_command(std::string_view name, const std::string& args_json,
                                   std::string window, ReplyFn reply) {
  // The permissions cover the local page in the configured window only.
  const AppContext& context = host_.context;
  // The check uses the caller's own window before any label is applied, so "label" can only
  // redirect a call that already comes from the configured window.
  if (!is_permitted(context, name) || window != context.window.label)
    return reply(fail(std::string(name) + " not allowed"));
  auto row = rows_.find(name);
  // A permitted name with no row answers an error and never reaches the application's handler.
  if (row == rows_.end()) return reply(fail(std::string(name) + " は未対応です"));

  // An argument "label" names another window to act on.
  const json args = parse_json(args_json);
  if (args.is_object()) {
    auto label = args.find("label");
    if (label != args.end() && label->is_string()) window = label->get<std::string>();
  }
  // The target window must exist, whether it is the caller's or the labelled one; for example
  // {"label": "other"} with no such window answers "window not found".
  if (!host_.shell.has_window(window)) return reply(fail("window not found"));
  ShellCommandCall call{host_, name, std::move(window), args, std::move(reply)};
  row->second(call);
}

Result<std::unique_ptr<PageRouter>> make_page_router(Shell& shell, const AppContext& context,
                                                     const AppDescription& description,
                                                     ShellCommandTable shell_rows) {
  // The handler dereferences app and ShellHost dereferences saved_folders, so each must be
  // present; an empty command_handler makes the handler below return false.
  if (!description.app || !description.saved_folders || !description.updater)
    return fail("the application's description has no handle");
  auto handler = [app = description.app, handler = description.command_handler](CommandCall& call) {
    return handler && handler(*app, call);
  };
  return std::make_unique<PageRouter>(
      ShellHost{shell, context, *description.saved_folders, description.updater},
      std::move(handler), std::move(shell_rows));
}

}  // namespace cv::shell
