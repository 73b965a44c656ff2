// The compiled configuration: identity, the window, the page's permissions, the opener's and the
// asset scheme's scopes, the updater's configuration, the embedded page files and the icon.
#include "config/context.hpp"

#include <brotli/decode.h>

#include <initializer_list>

#include "config/embedded_files.hpp"
#include "util/json.hpp"

namespace cv {

namespace {

// The product name is reused as the window title and as the package's display name, and the
// version is reused in the package information, so these fields always agree.
constexpr const char* kProductName = "CINDERVALE";
constexpr const char* kVersion = "0.3.0";
constexpr const char* kDashboardHost = "cindervale.jp";

// Each group becomes one permission string per command in permission_list, so a command is allowed
// only when it is listed under its own plugin.
struct PluginCommands {
  const char* plugin;
  std::initializer_list<const char*> commands;
};

// The shell commands the page may call, by plugin. The window commands are the read-only queries
// and the operations the title bar and the tray need; nothing that moves, resizes, re-titles or
// creates a window.
const PluginCommands kPermissions[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_focus",
      "show",
      "start_dragging",
      "theme",
      "title",
      "toggle_maximize"}},
};

// The list is built in table order, one entry per command, e.g. {"process", {"exit", "restart"}}
// gives "plugin:process|exit" and "plugin:process|restart". is_permitted compares whole strings,
// so the format here must match the command names callers pass exactly.
std::vector<std::string> permission_list() {
  std::vector<std::string> list;
  for (const auto& group : kPermissions)
    for (const char* command : group.commands)
      list.push_back(std::string("plugin:") + group.plugin + "|" + command);
  return list;
}

// ordered_json keeps insertion order, so the compact text always lists "endpoints", "pubkey" and
// "windows" in that order. The single endpoint uses the same host as dashboard_url, and the public
// key is passed through as the embedded Base64 text.
std::string updater_config() {
  ordered_json config;
  config["endpoints"] =
      ordered_json::array({std::string("https://") + kDashboardHost + "/desktop/latest.json"});
  config["pubkey"] = std::string(embedded::updater_pubkey());
  config["windows"] = ordered_json{{"installMode", "passive"}};
  return compact(config);
}

// The compressed bytes are not copied: each span points at the embedded data with its recorded
// compressed size. The order of page_files is kept, so find returns the first entry if a path were
// listed twice.
PageAssets page_assets() {
  PageAssets assets;
  for (const auto& f : embedded::page_files())
    assets.files.push_back(PageAsset{f.path, f.mime, {f.compressed, f.compressed_size}, f.size});
  assets.script_hash = std::string(embedded::script_digest());
  return assets;
}

// "*" matches any run of characters, the empty one included; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

// This is a linear scan with exact comparison and no normalisation, so the requested path must be
// spelled exactly as embedded.
const PageAsset* PageAssets::find(std::string_view path) const {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

AppContext build_context() {
  AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = "jp.qelt.tolvane.desktop";
  c.dashboard_url = std::string("https://") + kDashboardHost;

  c.window.label = "main";
  c.window.title = kProductName;
  c.window.url = "index.html";
  c.window.width = 1180;
  c.window.height = 760;
  c.window.min_width = 880;
  c.window.min_height = 560;
  // Without decorations there is no system frame, which is why the window permissions include
  // start_dragging and the maximize toggles.
  c.window.decorations = false;
  c.window.resizable = true;
  c.window.drag_drop_enabled = true;
  c.window.zoom_hotkeys_enabled = false;

  c.permissions = permission_list();
  c.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.asset_scope = {"$APPCACHE/**", "$APPLOCALDATA/**", "$TEMP/**", "$DOWNLOAD/**"};
  c.updater_config = updater_config();
  c.assets = page_assets();
  c.package = PackageInfo{kProductName, kVersion, "cindervale-desktop"};

  auto icon = embedded::icon_rgba();
  // The icon bytes are copied into the context, and the 32 x 32 size below is set, not measured
  // from the span.
  c.icon_rgba.assign(icon.begin(), icon.end());
  c.icon_width = 32;
  c.icon_height = 32;
  // The byte count is computed in size_t because the cast comes before the multiplications; for
  // example, size 16 copies 16*16*4 = 1024 bytes. Order stays smallest first.
  for (const auto& t : embedded::tray_icons())
    c.tray_icons.push_back(
        IconImage{t.size, t.size,
                  std::vector<uint8_t>(t.rgba, t.rgba + static_cast<size_t>(t.size) * t.size * 4)});
  return c;
}

// Exact equality only, with no prefix or wildcard: "plugin:window|minimize" passes,
// "plugin:window|set_size" does not.
bool is_permitted(const AppContext& context, std::string_view command) {
  for (const auto& p : context.permissions)
    if (p == command) return true;
  return false;
}

// A URL passes if any pattern matches; an empty scope refuses every URL.
bool opener_allows(const AppContext& context, std::string_view url) {
  for (const auto& pattern : context.opener_scope)
    if (glob_match(pattern, url)) return true;
  return false;
}

// The buffer is sized to the recorded decompressed size and decoded in one call. size goes in as
// the capacity and comes back as the bytes written. Output that is larger than recorded makes the
// decoder fail, and output that is shorter fails the size check, so either way the result is
// nullopt, as for an unknown path.
std::optional<std::string> read_asset(const AppContext& context, std::string_view path) {
  const PageAsset* asset = context.assets.find(path);
  if (!asset) return std::nullopt;
  std::string out(asset->size, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset->size)
    return std::nullopt;
  return out;
}

}  // namespace cv
