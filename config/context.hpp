// The configuration compiled into the program, assembled once at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool decorations = true;
  bool resizable = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

// One embedded page file, Brotli-compressed.
struct PageAsset {
  std::string_view path;  // as the page requests it, "/index.html"
  std::string_view mime;
  std::span<const uint8_t> compressed;
  size_t size = 0;  // decompressed
};

struct PageAssets {
  std::vector<PageAsset> files;
  std::string script_hash;  // 'sha256-<Base64>' of the decompressed script

  const PageAsset* find(std::string_view path) const;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string package_name;
};

// An image of straight RGBA pixels, row by row.
struct IconImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dashboard_url;  // the service's dashboard address, without a trailing "/"
  WindowConfig window;
  std::vector<std::string> permissions;   // "plugin:<name>|<command>"
  std::vector<std::string> opener_scope;  // URL patterns, "*" matches anything
  std::vector<std::string> asset_scope;   // "$APPCACHE/**" ...
  std::string updater_config;             // JSON text of the updater plugin's configuration
  PageAssets assets;
  PackageInfo package;
  std::vector<uint8_t> icon_rgba;  // 32 x 32
  int icon_width = 32, icon_height = 32;
  // The tray's icon: the default window icon and its renderings for smaller panels (drawn with
  // a heavier line than a scaled-down copy would have), smallest first.
  std::vector<IconImage> tray_icons;
};

AppContext build_context();

// Whether the page may call this shell command ("plugin:window|minimize").
bool is_permitted(const AppContext& context, std::string_view command);
// Whether the opener may open this URL.
bool opener_allows(const AppContext& context, std::string_view url);
// The decompressed bytes of an embedded file, or nothing when it is not embedded.
std::optional<std::string> read_asset(const AppContext& context, std::string_view path);

}  // namespace cv
