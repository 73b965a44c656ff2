// The mount client's own settings file, $XDG_CONFIG_HOME/CindervaleClient/settings.json: the
// members the client needs are set on every start, every other member of the file is kept,
// and the file as it was is kept beside it as settings.json.bak. The file holds the token in
// the clear, so it and its backup are 0600 in a 0700 folder, and each is replaced atomically.
#pragma once

#include <filesystem>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace cv::mount {

struct ClientSettings {
  std::string server_url;
  std::string token;
  std::filesystem::path mount_folder;
};

// The new members merged into the file's object (when it is one), in key order, two-space
// indented, no final line break.
std::string client_settings_text(const ClientSettings& values, const json& existing);

// Writes the file below `config` (the roaming folder), taking over a file of the earlier
// client's folder when the current one has none. Errors: "設定フォルダを作成できません: " and
// "マウント設定を書き込めません: " with the cause.
Status write_client_settings(const std::filesystem::path& config, const ClientSettings& values);

}  // namespace cv::mount
