// The updater's shell command rows: plugin:updater|check answers null or the offer
// {version, currentVersion, body (the release notes), date}; plugin:updater|download_and_install
// downloads and installs the offer the last check found, reports its progress to the page as
// the event "updater-progress" ({event: "Started", contentLength?}, {event: "Progress",
// chunkLength}, {event: "Finished"}) and answers null once installed. Both run on the task pool,
// with the application's updater (ShellHost::updater), which keeps the offer between them.
#pragma once

#include <filesystem>
#include <string>

#include "shell/page_router.hpp"

namespace cv::shell {

// What the development host changes of the configured updater; an empty member keeps it.
struct UpdaterOverrides {
  std::string endpoint;
  std::string pubkey;            // the public key file's text
  std::filesystem::path target;  // in place of the program's own file
};

ShellCommandTable updater_commands(const UpdaterOverrides& overrides = {});

}  // namespace cv::shell
