/*
 * Starts, stops and reports the mount client, with all three sharing one MountCaches. A start
 * searches for the executable and returns early if the running check says a client runs. Otherwise
 * it resolves the mount folder, rewrites the client's settings file and launches the opened file
 * detached. A stop ends the processes of both client names. Both start and stop then overwrite the
 * running cache with what they did. The status reuses the running check and a per-path search
 * cache, and the tray entry points run the same start and stop on a local task with freshly loaded
 * settings.
 */
#include "mount/mount_client.hpp"

#include "mount/mount_caches.hpp"
#include "mount/mount_client_processes.hpp"
#include "mount/mount_client_search.hpp"
#include "mount/mount_client_settings.hpp"
#include "mount/mount_point.hpp"
#include "os/folders.hpp"
#include "os/processes.hpp"
#include "os/task_pool.hpp"
#include "settings/settings.hpp"
#include "util/utf8.hpp"

namespace cv::mount {
namespace fs = std::filesystem;

Result<std::string> start_mount_client(MountCaches& caches, std::string_view server_url,
                                       std::string_view token, std::string_view mount_point,
                                       std::string_view configured) {
  auto client = open_mount_client(configured);
  if (!client)
    return fail(
        "マウント用クライアント（CindervaleClient）が見つかりません。設定でパスを指定してください");
  // The search comes first, so a missing executable is reported even while a client runs.
  if (mount_client_running(caches)) return "既に動作中です（" + client->path.string() + "）";

  auto folder = mount_folder_of(mount_point);
  if (!folder) return std::move(folder).take_error();
  auto config = os::roaming_dir();
  if (!config || !is_valid_utf8(config->string())) return fail("APPDATA を取得できません");
  if (auto written =
          write_client_settings(*config, {std::string(server_url), std::string(token), *folder});
      !written)
    return std::move(written).take_error();

  // Passes the descriptor of the file checked during the search together with its listed path.
  if (auto started = os::start_detached(client->file, client->path); !started)
    return fail("クライアントを起動できません: " + started.error());
  // The check above may have stored "none runs" a moment ago; a stop or status right after
  // this start must see the client.
  caches.client_running().store(true);
  return "マウントを開始しました（" + folder->string() + " / " + client->path.filename().string() +
         "）";
}

Result<std::string> stop_mount_client(MountCaches& caches) {
  if (!mount_client_running(caches)) return std::string("マウントは動作していません");
  bool stopped = false;
  std::string last_failure;
  // Both names are tried even after the first succeeds; one reached name counts as success, and
  // only the last failure is reported when neither stops.
  for (std::string_view name : {kMountClientName, kLegacyMountClientName}) {
    if (auto done = stop_client_processes(name))
      stopped = true;
    else
      last_failure = done.error();
  }
  if (!stopped) return fail(last_failure);
  caches.client_running().store(false);
  return std::string("マウントを停止しました");
}

ordered_json probe_mount_status(MountCaches& caches, std::string_view configured,
                                std::string_view mount_point) {
  const bool running = mount_client_running(caches);
  std::optional<fs::path> found;
  // A cached search answers only for the exact configured text; a different setting searches again
  // and replaces the record.
  auto same_path = [&](const ClientLookup& l) { return l.configured == configured; };
  if (auto cached = caches.client_lookup().fresh(same_path)) {
    found = cached->found;
  } else {
    found = find_mount_client(configured);
    caches.client_lookup().store({std::string(configured), found});
  }
  ordered_json status;
  status["running"] = running;
  status["client"] = found ? ordered_json(to_valid_utf8(found->string())) : ordered_json(nullptr);
  status["mountPoint"] = std::string(mount_point);
  return status;
}

Status start_mount_client_from_tray(const AppHandle& app) {
  return os::spawn_local_task([app] {
    const settings::Settings s = settings::load_settings(app);
    (void)start_mount_client(mount_caches(app), s.server_url, s.token, s.mount_point,
                             s.mount_client_path);
  });
}

Status stop_mount_client_from_tray(const AppHandle& app) {
  return os::spawn_local_task([app] { (void)stop_mount_client(mount_caches(app)); });
}

}  // namespace cv::mount
