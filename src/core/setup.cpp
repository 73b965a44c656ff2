#include "core/setup.hpp"

#include "core/settings.hpp"
#include "previews/mount_client.hpp"

namespace cv {
namespace {

constexpr const char* kMainWindow = "main";

void show_main_window(App& app) {
  Shell& shell = app.shell();
  if (!shell.has_window(kMainWindow)) return;
  // Each step is tried even when the one before it failed.
  (void)shell.show_window(kMainWindow);
  (void)shell.unminimize_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

void on_tray_menu(App& app, const std::string& id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "mount") {
    start_mount_client_from_tray(app);
  } else if (id == "unmount") {
    stop_mount_client_from_tray();
  } else if (id == "quit") {
    app.shell().request_exit(0);
  }
}

}  // namespace

Status setup_tray_and_media(App& app) {
  TraySpec tray;
  tray.id = "main";
  tray.tooltip = "CINDERVALE";
  tray.menu = {{"show", "CINDERVALE を開く"}, {"", ""}, {"mount", "マウントを開始"},
               {"unmount", "マウントを停止"}, {"", ""}, {"quit", "終了"}};
  tray.on_menu = on_tray_menu;
  tray.on_left_click = show_main_window;
  Status made = app.shell().create_tray(std::move(tray));
  if (!made) return made;
  return ok_status();
}

void on_close_requested(App& app, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  // Read at every close, so a saved change acts without a restart. Without a tray host to show
  // the icon, a hidden window could not be found again: the close goes on.
  if (load_settings(app).minimize_to_tray && app.shell().tray_shown()) {
    event.prevent_close = true;
    (void)app.shell().hide_window(event.label);
  }
}

}  // namespace cv
