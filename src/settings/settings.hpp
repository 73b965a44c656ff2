// The per-user settings record and its file "settings.json".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace cv::settings {

// A settings file is a few hundred bytes; a longer one than this reads as unreadable (the
// built-in record) before it is read into memory.
inline constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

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

// The twelve keys, in their declared order.
enum class SettingsKey {
  ServerUrl,
  Token,
  Cookie,
  Email,
  OrgId,
  UserId,
  MountPoint,
  AutoMount,
  MountClientPath,
  MinimizeToTray,
  DownloadDir,
  AskDownloadDir,
};

// The built-in record, used when the file cannot be had at all ("mountPoint" "G:").
Settings default_settings(const AppHandle& app);
// What a key missing from a file or an argument takes ("mountPoint" empty).
Settings settings_key_defaults(const AppHandle& app);
// Which key it is, matched exactly and case-sensitively; nothing for an unknown key.
std::optional<SettingsKey> match_settings_key(std::string_view key);

// The roaming folder, the application identifier, "settings.json"; or
// "設定フォルダを取得できません: " and the cause.
Result<std::filesystem::path> settings_path(const AppHandle& app);
Settings load_settings(const AppHandle& app);  // never fails: any failure gives the defaults
Status save_settings(const AppHandle& app, const Settings& settings);
std::string settings_to_json(const Settings& settings);  // the compact form

// Strict decoding of a file's text: one JSON object, unknown keys skipped, missing keys from
// `key_defaults`; nothing for a syntax error, a wrong kind, a known key given twice, a
// byte-order mark or anything but white space after the object. Credentials as stored.
std::optional<Settings> decode_settings_text(std::string_view text, const Settings& key_defaults);
// Decoding of a settings record given as a command argument. `duplicated_keys` are the keys
// the object held twice. Error: the JSON reader's cause ("duplicate field `email`"), or the
// refusal of a NUL in a key that names a path (mountPoint, mountClientPath, downloadDir).
Result<Settings> decode_settings_value(const json& value,
                                       const std::vector<std::string>& duplicated_keys,
                                       const Settings& key_defaults);
// The file's indented form of the record, values as given (no protection applied).
std::string settings_file_text(const Settings& settings);

}  // namespace cv::settings
