// The per-user settings record and its file "settings.json".
#pragma once

#include <filesystem>
#include <string>

#include "platform/shell.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace cv {

struct Settings {
  std::string server_url;
  std::string token;
  std::string cookie;
  std::string email;
  std::string org_id;
  std::string user_id;
  std::string mount_point;
  bool auto_mount = false;
  std::string mount_client_path;
  bool minimize_to_tray = true;
  std::string download_dir;
  bool ask_download_dir = false;

  bool operator==(const Settings&) const = default;
};

Settings default_settings(const App& app);
Result<std::filesystem::path> settings_path(const App& app);
Settings load_settings(const App& app);          // never fails: any failure gives the defaults
Status save_settings(const App& app, const Settings& settings);
std::string settings_to_json(const Settings& settings);  // the compact form

}  // namespace cv
