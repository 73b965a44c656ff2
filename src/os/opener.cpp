/*
 * Hands local paths and addresses to the desktop through GIO. Paths become file URIs for the
 * default-handler launch, addresses must first pass the scheme check, and reveal asks the file
 * manager over the session bus, opening the containing folder if none answers. SavedFolders holds
 * a mutex-guarded set of link-resolved folders of saved files; admits resolves a path the same way
 * and tests membership.
 */
#include "os/opener.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>

#include "os/glib_ptr.hpp"
#include "os/resolved_path.hpp"
#include "util/c_handle.hpp"

namespace cv::os {
namespace fs = std::filesystem;
namespace {

using GFilePtr = c_handle<GFile, g_object_unref>;
using GDBusConnectionPtr = c_handle<GDBusConnection, g_object_unref>;

constexpr std::string_view kSchemes[] = {"mailto:", "tel:", "http://", "https://"};
constexpr int kBusTimeoutMs = 5000;

std::string file_uri(const fs::path& path) {
  GFilePtr file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  // A null URI becomes an empty string.
  return uri ? uri.get() : "";
}

Status launch_default(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    GErrorPtr error(raw);
    // GIO's message when it gave one, else a message naming the URI.
    return fail(error ? error->message : "no application opens " + uri);
  }
  return ok_status();
}

// ShowItems on the session bus; false when no bus or no file manager answers.
bool show_in_file_manager(const fs::path& path) {
  GError* raw = nullptr;
  GDBusConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  // The error is owned so it is freed, though only the connection's presence decides.
  GErrorPtr bus_error(raw);
  if (!bus) return false;
  std::string uri = file_uri(path);
  // A null-terminated array, as the ^as format needs.
  const char* uris[] = {uri.c_str(), nullptr};
  raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &raw));
  GErrorPtr call_error(raw);
  // Only the presence of a reply counts; its content is not read.
  return reply != nullptr;
}

}  // namespace

bool url_in_opener_scope(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  for (std::string_view scheme : kSchemes)
    if (url.starts_with(scheme)) return true;
  return false;
}

Status check_local_item(const fs::path& path) {
  if (!path.is_absolute()) return fail("not an absolute path: " + path.string());
  std::error_code ec;
  // An error reads as a missing entry rather than throwing, and a dangling link counts as missing.
  if (!fs::exists(path, ec)) return fail("no such file: " + path.string());
  return ok_status();
}

Status open_path(const fs::path& path) {
  if (Status usable = check_local_item(path); !usable) return usable;
  return launch_default(file_uri(path));
}

Status open_url(std::string_view url) {
  if (!url_in_opener_scope(url)) return fail("not allowed to open url " + std::string(url));
  return launch_default(std::string(url));
}

Status reveal_path(const fs::path& path) {
  if (Status usable = check_local_item(path); !usable) return usable;
  if (show_in_file_manager(path)) return ok_status();
  // The root has no relative path, so it is opened itself; anything else opens its parent.
  fs::path folder = path.has_relative_path() ? path.parent_path() : path;
  return open_path(folder);
}

void SavedFolders::add_saved_file(const fs::path& file) {
  // A folder that cannot be resolved is silently not recorded.
  auto folder = resolved(file.parent_path());
  if (!folder) return;
  std::lock_guard lock(mutex_);
  folders_.insert(*folder);
}

bool SavedFolders::admits(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  auto real = resolved(path);
  if (!real) return false;
  std::lock_guard lock(mutex_);
  return folders_.contains(*real);
}

bool SavedFolders::admits_item(const fs::path& path) const {
  if (admits(path)) return true;
  // The root and relative paths have no admissible parent entry.
  if (!path.is_absolute() || !path.has_relative_path()) return false;
  // The entry's own name is kept: a link in the folder is revealed as the link.
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code ec;
  // symlink_status lets a dangling link in an admitted folder still count.
  if (!fs::exists(fs::symlink_status(path, ec))) return false;
  // Only entries directly inside an admitted folder pass, never deeper ones.
  return admits(path.parent_path());
}

}  // namespace cv::os
