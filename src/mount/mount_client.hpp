// Control of the outside mount client: its start with a fresh settings file, its stop, and
// its status for the page.
#pragma once

#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "mount/mount_caches.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace cv::mount {

// Finds the client, writes its settings file and starts it; or tells that one already runs. A
// start records the client running in the running check's cache.
Result<std::string> start_mount_client(MountCaches& caches, std::string_view server_url,
                                       std::string_view token, std::string_view mount_point,
                                       std::string_view configured);

// Ends every running "CindervaleClient" and "TolvaneClient" of the user; a stop that reached
// one records none running in the running check's cache.
Result<std::string> stop_mount_client(MountCaches& caches);

// {"running", "client", "mountPoint"}: whether a client runs, the executable found for the
// configured path (the search reused for 60 s per path) or null, and the setting as stored.
ordered_json probe_mount_status(MountCaches& caches, std::string_view configured,
                                std::string_view mount_point);

// The tray's "mount" and "unmount": the start with the settings as stored (no token or session
// check) and the stop, each on the task pool so the window never waits; the client's answers
// are dropped. Both use the application's caches. Error: the task could not be started.
Status start_mount_client_from_tray(const AppHandle& app);
Status stop_mount_client_from_tray(const AppHandle& app);

}  // namespace cv::mount
