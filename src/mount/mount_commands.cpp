/*
 * Registers the page's three mount commands, each running on a local task, and adapts the mount
 * client's results to command answers. Text results become JSON strings, and errors pass through.
 * The status reports the cached process state and the client search for the stored settings.
 */
#include "mount/mount_commands.hpp"

#include "mount/mount_client.hpp"
#include "service/session.hpp"
#include "settings/settings.hpp"
#include "util/white_space.hpp"

namespace cv::mount {
namespace {

CommandResult text_answer(Result<std::string> r) {
  if (!r) return std::move(r).take_error();
  return to_json_text(json(*r));
}

// A start needs a stored app-link token, which the client signs in with, and a session.
CommandResult mount_start(AppHandle& app, const Args&) {
  const settings::Settings s = settings::load_settings(app);
  // The token check comes before the session check, so a blank token is reported even when no
  // session exists.
  if (trim_white_space(s.token).empty())
    return fail(
        "マウントにはアプリ連携トークンが必要です。個人アカウントでログインし直すか、アカウント設定"
        "で"
        "発行したトークンでログインしてください。");
  if (auto session = service::current_session(app.state()); !session)
    return std::move(session).take_error();
  return text_answer(start_mount_client(mount_caches(app), s.server_url, s.token, s.mount_point,
                                        s.mount_client_path));
}

CommandResult mount_stop(AppHandle& app, const Args&) {
  return text_answer(stop_mount_client(mount_caches(app)));
}

// Unlike the start, the status needs no token or session.
CommandResult mount_status(AppHandle& app, const Args&) {
  const settings::Settings s = settings::load_settings(app);
  return to_json_text(probe_mount_status(mount_caches(app), s.mount_client_path, s.mount_point));
}

}  // namespace

std::vector<CommandRow> mount_commands() {
  return {
      {"mount_start", {}, RunsOn::LocalTask, mount_start},
      // Its stop may wait seconds: never on the main thread.
      {"mount_stop", {}, RunsOn::LocalTask, mount_stop},
      {"mount_status", {}, RunsOn::LocalTask, mount_status},
  };
}

}  // namespace cv::mount
