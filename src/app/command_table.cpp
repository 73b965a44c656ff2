#include "app/command_table.hpp"

#include <memory>
#include <string>
#include <utility>

#include "commands/command_bodies.hpp"
#include "os/task_pool.hpp"

namespace cv::app {
namespace {

using K = ArgKind;
using enum RunsOn;

const BodyTable& bodies() {
  static const BodyTable table = [] {
    BodyTable t;
    settings::register_settings_commands(t);
    service::register_session_commands(t);
    service::register_file_commands(t);
    service::register_library_commands(t);
    transfers::register_transfer_commands(t);
    previews::register_preview_commands(t);
    mount::register_mount_commands(t);
    return t;
  }();
  return table;
}

CommandResult run_body(App& app, const CommandSpec& spec, const std::string& args_json) {
  ArgObject object = parse_arg_object(args_json);
  auto args = take_args(spec.name, spec.args, object);
  if (!args) return std::move(args).take_error();
  const CommandBody* body = bodies().find(spec.name);
  if (!body) return fail("コマンド " + std::string(spec.name) + " はまだ使えません");
  return (*body)(app, *args);
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"settings_get", {}, LocalTask},
      {"settings_save", {{"settings", K::Settings}}, MainThread},
      {"default_download_dir", {}, MainThread},
      {"connect", {{"serverUrl", K::Text}, {"token", K::Text}}, Task},
      {"login_password",
       {{"serverUrl", K::Text}, {"email", K::Text}, {"password", K::Text}, {"code", K::OptText}},
       Task},
      {"login_org",
       {{"serverUrl", K::Text},
        {"orgId", K::Text},
        {"userId", K::Text},
        {"password", K::Text},
        {"code", K::OptText}},
       Task},
      {"auto_connect", {}, Task},
      {"disconnect", {}, Task},
      {"usage", {}, Task},
      {"list", {{"path", K::Path}}, Task},
      {"search", {{"query", K::Text}}, Task},
      {"mkdir", {{"path", K::Path}, {"name", K::Path}}, Task},
      {"rename", {{"path", K::Path}, {"name", K::Path}, {"kind", K::Text}}, Task},
      {"delete", {{"path", K::Path}, {"kind", K::Text}, {"size", K::OptU64}}, Task},
      {"pins_get", {}, Task},
      {"pins_toggle", {{"path", K::Path}, {"name", K::Path}, {"kind", K::Text}}, Task},
      {"pins_remove", {{"paths", K::PathList}}, Task},
      {"pins_replace", {{"pins", K::Json}}, Task},
      {"trash_list", {}, Task},
      {"trash_count", {}, Task},
      {"trash_restore", {{"path", K::Path}}, Task},
      {"trash_restore_all", {}, Task},
      {"trash_permanent", {{"path", K::Path}, {"itemType", K::Text}}, Task},
      {"trash_empty", {}, Task},
      {"jobs_create", {{"kind", K::Text}, {"payload", K::OptJson}}, Task},
      {"jobs_get", {{"id", K::Text}}, Task},
      {"upload", {{"paths", K::PathList}, {"dir", K::Path}}, Task},
      {"download",
       {{"path", K::Path},
        {"name", K::Path},
        {"dest", K::Path},
        {"kind", K::Text},
        {"unique", K::OptBool},
        {"fileIndex", K::OptU64},
        {"fileCount", K::OptU64}},
       Task},
      {"thumb", {{"path", K::Path}, {"stamp", K::Text}}, Task},
      {"preview", {{"path", K::Path}, {"stamp", K::Text}}, Task},
      {"preview_prepare", {{"paths", K::PathList}}, Task},
      {"open_file", {{"path", K::Path}, {"stamp", K::Text}}, Task},
      {"reveal_file", {{"path", K::Path}, {"stamp", K::Text}, {"kind", K::OptText}}, Task},
      {"mount_start", {}, LocalTask},
      {"mount_stop", {}, LocalTask},  // its stop may wait seconds: never on the main thread
      {"mount_status", {}, LocalTask},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

bool invoke_handler(App& app, shell::CommandCall& call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  if (spec->runs == MainThread) {
    call.reply(run_body(app, *spec, call.args_json));
    return true;
  }
  auto reply = std::make_shared<decltype(call.reply)>(std::move(call.reply));
  auto task = [app, spec, args = std::move(call.args_json), reply]() mutable {
    (*reply)(run_body(app, *spec, args));
  };
  Status started = spec->runs == LocalTask ? os::spawn_local_task(std::move(task))
                                           : os::spawn_task(std::move(task));
  if (!started) (*reply)(std::move(started).take_error());
  return true;
}

}  // namespace cv::app
