/*
 * Builds the ordered list of places the client executable may be and opens the first acceptable
 * one. Candidates come from the configured setting, the program's own folder and up to four
 * folders above it, and the install bases. The whole list is then repeated with the legacy file
 * name, followed by the legacy install folders. open_mount_client checks each candidate with
 * open_trusted_file and stops at the first that opens; find_mount_client keeps only its path.
 */
#include "mount/mount_client_search.hpp"

#include <array>
#include <string>

#include "os/folders.hpp"
#include "os/processes.hpp"
#include "os/trusted_file.hpp"
#include "util/utf8.hpp"
#include "util/white_space.hpp"

namespace cv::mount {
namespace fs = std::filesystem;
namespace {

// The development builds below one folder above the program, in their order.
constexpr std::array<std::string_view, 7> kDevelopmentFolders = {
    "windows-client/CindervaleClient/bin/Debug/net10.0-windows",
    "windows-client/CindervaleClient/bin/Release/net10.0-windows",
    "windows-client/bin/fresh",
    "windows-client/bin/fresh2",
    "windows-client/bin/fresh3",
    "windows-client/bin/fresh4",
    "cindervale/client_dist",
};

// The folder without its last `n` components; the root stays the root.
fs::path shortened(fs::path dir, int n) {
  // Example: /a/b/c with n 2 gives /a; with n 5 the loop stops at /, since the root has no
  // relative path.
  for (int i = 0; i < n && dir.has_relative_path(); ++i) dir = dir.parent_path();
  return dir;
}

// The same folder, with every "CindervaleClient" of the file name as "TolvaneClient".
fs::path with_legacy_name(const fs::path& candidate) {
  std::string name = candidate.filename().string();
  // Each occurrence of kMountClientName in the file name is replaced, and at skips past the
  // inserted text. Only the file name changes, so the install-folder candidates keep their
  // current-name folders; the legacy folders get their own entries below.
  for (size_t at = 0; (at = name.find(kMountClientName, at)) != std::string::npos;) {
    name.replace(at, kMountClientName.size(), kLegacyMountClientName);
    at += kLegacyMountClientName.size();
  }
  return candidate.parent_path() / name;
}

}  // namespace

std::vector<fs::path> mount_client_candidates(std::string_view configured,
                                              const std::optional<fs::path>& own_dir,
                                              const std::vector<fs::path>& install_bases) {
  const std::string x(kMountClientName);
  std::vector<fs::path> list;
  if (auto path = trim_white_space(configured); !path.empty()) list.emplace_back(std::string(path));
  if (own_dir) {
    list.push_back(*own_dir / "mount" / x);
    list.push_back(*own_dir / x);
    for (int n = 1; n <= 4; ++n) {
      fs::path above = shortened(*own_dir, n);
      for (std::string_view folder : kDevelopmentFolders) list.push_back(above / folder / x);
    }
  }
  for (const fs::path& base : install_bases) {
    list.push_back(base / x / x);
    list.push_back(base / "Programs" / x / x);
  }

  // current is fixed first so the loop never visits the legacy copies it appends; a configured
  // path without the current name yields an identical copy that is tried again.
  const size_t current = list.size();
  for (size_t i = 0; i < current; ++i) list.push_back(with_legacy_name(list[i]));
  const std::string legacy(kLegacyMountClientName);
  for (const fs::path& base : install_bases) {
    list.push_back(base / legacy / legacy);
    list.push_back(base / "Programs" / legacy / legacy);
  }
  return list;
}

std::vector<fs::path> mount_client_install_bases() {
  std::vector<fs::path> bases = {"/opt", "/usr/local/lib"};
  if (auto data = os::local_data_dir(); data && is_valid_utf8(data->string()))
    bases.push_back(*data);
  return bases;
}

std::optional<FoundMountClient> open_mount_client(std::string_view configured) {
  std::optional<fs::path> own_dir;
  if (auto self = os::own_executable(); self && self->has_parent_path())
    own_dir = self->parent_path();
  // candidate is a non-const reference into the temporary list, so it can be moved into the
  // result.
  for (fs::path& candidate :
       mount_client_candidates(configured, own_dir, mount_client_install_bases()))
    if (auto file = os::open_trusted_file(candidate))
      return FoundMountClient{std::move(candidate), std::move(file).value()};
  return std::nullopt;
}

std::optional<fs::path> find_mount_client(std::string_view configured) {
  auto found = open_mount_client(configured);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

}  // namespace cv::mount
