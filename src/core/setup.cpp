#include "core/setup.hpp"

#include "core/settings.hpp"

namespace cv {

Status setup_tray_and_media(App&) { return ok_status(); }

void on_close_requested(App& app, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  // Read at every close, so a saved change acts without a restart.
  if (load_settings(app).minimize_to_tray) {
    event.prevent_close = true;
    (void)app.shell().hide_window(event.label);
  }
}

}  // namespace cv
