// Temporary: the settings store replaces this file.
#include "core/settings.hpp"

#include "config/context.hpp"

namespace cv {

// Only server_url and mount_point are set here; every other field keeps its in-class default, so
// minimize_to_tray stays true and auto_mount false.
Settings default_settings(const App& app) {
  Settings s;
  s.server_url = app.context().dashboard_url;
  s.mount_point = "G:";
  return s;
}
Settings load_settings(const App& app) { return default_settings(app); }
Status save_settings(const App&, const Settings&) { return fail("not built"); }
Result<std::filesystem::path> settings_path(const App&) { return fail("not built"); }
std::string settings_to_json(const Settings&) { return "{}"; }

}  // namespace cv
