/*
 * Writes the mount client's settings file beneath the roaming folder. It first adopts a legacy
 * file when the current one is missing. It then creates the folder and tightens it to 0700 when
 * the user owns it, and backs up a current file that parses as a JSON object. Finally it replaces
 * the file with the merged JSON.
 */
#include "mount/mount_client_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "os/atomic_file.hpp"
#include "os/folders.hpp"
#include "os/whole_file.hpp"
#include "util/utf8.hpp"

namespace cv::mount {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

bool names_regular_file(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts as present.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The earlier client's file, copied once when the current folder has none. Failures are
// ignored: the start goes on with a new file.
void take_over_legacy_file(const fs::path& config, const fs::path& folder, const fs::path& file) {
  if (names_regular_file(file)) return;
  const fs::path legacy = config / "TolvaneClient" / "settings.json";
  if (!names_regular_file(legacy)) return;
  if (!os::create_dirs(folder)) return;
  if (auto bytes = os::read_regular_file(legacy))
    (void)os::replace_file_atomically(file, *bytes, kFileMode);
}

// A folder of the user's that others could read is closed to them: it holds the token.
void close_folder(const fs::path& folder) {
  struct stat st {};
  // Only the permission bits are compared, only a folder the user owns is changed, and a chmod
  // failure is ignored.
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::getuid() &&
      (st.st_mode & 07777) != kFolderMode)
    (void)::chmod(folder.c_str(), kFolderMode);
}

}  // namespace

std::string client_settings_text(const ClientSettings& values, const json& existing) {
  // A non-object existing value (absent, unparsable or an array) is replaced by an empty object
  // rather than merged into.
  json merged = existing.is_object() ? existing : json::object();
  merged["AutoMount"] = true;
  merged["MountPoint"] = values.mount_folder.string();
  merged["ServerUrl"] = values.server_url;
  merged["Token"] = values.token;
  merged["TokenEnc"] = "";
  // Invalid UTF-8 in a value is replaced in the output instead of making dump throw.
  return merged.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Status write_client_settings(const fs::path& config, const ClientSettings& values) {
  const fs::path folder = config / "CindervaleClient";
  const fs::path file = folder / "settings.json";
  take_over_legacy_file(config, folder, file);
  if (auto made = os::create_dirs(folder); !made)
    return fail("設定フォルダを作成できません: " + made.error());
  close_folder(folder);

  json existing;
  auto old = os::read_regular_file(file);
  if (old && is_valid_utf8(*old)) {
    existing = parse_json(*old);
    if (existing.is_object()) {
      fs::path backup = file;
      backup += ".bak";
      (void)os::replace_file_atomically(backup, *old, kFileMode);
    }
  }
  if (auto written =
          os::replace_file_atomically(file, client_settings_text(values, existing), kFileMode);
      !written)
    return fail("マウント設定を書き込めません: " + written.error());
  return ok_status();
}

}  // namespace cv::mount
