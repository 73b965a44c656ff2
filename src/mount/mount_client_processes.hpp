// The running mount client: its processes among the current user's, the cached answer to
// whether one runs, and its stop (SIGTERM to the client and its descendants, then SIGKILL to
// those still there after 3 s).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "mount/mount_caches.hpp"
#include "os/processes.hpp"
#include "util/result.hpp"

namespace cv::mount {

// The current user's processes (real and effective id) whose executable's file name, with its
// ASCII letters lowered, equals `name` lowered. Only the executable counts, never the command
// line or the 15-character process name.
std::vector<os::ProcessEntry> client_processes(const std::vector<os::ProcessEntry>& all,
                                               std::string_view name);

// Whether a "CindervaleClient" or "TolvaneClient" process of the user runs; reused for 3 s
// through `caches`. A snapshot that cannot be taken counts as none running.
bool mount_client_running(MountCaches& caches);

// Ends the user's processes of that executable name and their descendants of the same user:
// SIGTERM, up to 3 s for them to end, then SIGKILL. Error: "プロセスが見つかりません: " and the
// name when none runs; "停止コマンドを実行できません: " and the cause when no signal reached
// them.
Status stop_client_processes(std::string_view name);

// For tests: only clients whose executable lies in `folder` count (an empty path: all).
void limit_mount_clients_for_test(std::filesystem::path folder);

}  // namespace cv::mount
