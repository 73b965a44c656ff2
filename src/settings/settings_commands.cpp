#include "settings/settings_commands.hpp"

#include "os/folders.hpp"
#include "settings/settings.hpp"
#include "util/utf8.hpp"

namespace cv::settings {
namespace {

// Runs on the task pool, which may block: the read happens right here.
CommandResult settings_get(AppHandle& app, const Args&) {
  return shell::JsonText{settings_to_json(load_settings(app))};
}

// Main thread: the page's seven keys from the argument, the credential and account keys kept
// from the file.
CommandResult settings_save(AppHandle& app, const Args& args) {
  auto given = decode_settings_value(args.value("settings"), args.duplicated_keys("settings"),
                                     settings_key_defaults(app));
  if (!given) return fail(argument_error("settings_save", "settings", given.error()));

  const Settings stored = load_settings(app);
  Settings next = *std::move(given);
  next.token = stored.token;
  next.cookie = stored.cookie;
  next.email = stored.email;
  next.org_id = stored.org_id;
  next.user_id = stored.user_id;
  if (auto saved = save_settings(app, next); !saved) return std::move(saved).take_error();
  return shell::JsonText{settings_to_json(load_settings(app))};
}

// Main thread: the user's Downloads folder, else $HOME joined with "Downloads", else "".
CommandResult default_download_dir(AppHandle&, const Args&) {
  if (auto xdg = os::xdg_download_dir()) return to_json_text(json(to_valid_utf8(xdg->string())));
  if (auto home = os::home_dir(); home && is_valid_utf8(home->string()))
    return to_json_text(json((*home / "Downloads").string()));
  return to_json_text(json(""));
}

}  // namespace

std::vector<CommandRow> settings_commands() {
  return {
      {"settings_get", {}, RunsOn::LocalTask, settings_get},
      {"settings_save", {{"settings", ArgKind::Settings}}, RunsOn::MainThread, settings_save},
      {"default_download_dir", {}, RunsOn::MainThread, default_download_dir},
  };
}

}  // namespace cv::settings
