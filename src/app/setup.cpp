#include "app/setup.hpp"

#include <cstdio>

#include "mount/mount_client.hpp"
#include "os/task_pool.hpp"
#include "previews/cache_folders.hpp"
#include "previews/media_server.hpp"
#include "settings/settings.hpp"

namespace cv::app {
namespace {

constexpr const char* kMainWindow = "main";

void show_main_window(AppHandle& app) {
  shell::Shell& shell = app.shell();
  if (!shell.has_window(kMainWindow)) return;
  // Each step is tried even when the one before it failed.
  (void)shell.show_window(kMainWindow);
  (void)shell.unminimize_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

// The tray has no place to show an error: a mount item whose task could not start says so on
// the standard error, as the media server's start does; so does a start-up task.
void report_failure(const char* tag, const Status& started) {
  if (started) return;
  std::fprintf(stderr, "%s %s\n", tag, started.error().c_str());
  std::fflush(stderr);
}

void on_tray_menu(AppHandle& app, const std::string& id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "mount") {
    report_failure("[tray]", mount::start_mount_client_from_tray(app));
  } else if (id == "unmount") {
    report_failure("[tray]", mount::stop_mount_client_from_tray(app));
  } else if (id == "quit") {
    app.shell().request_exit(0);
  }
}

}  // namespace

Status setup_tray_and_media(AppHandle& app) {
  // What a killed run left half-written in the caches goes, off the main thread.
  report_failure("[cache]", os::spawn_task([folders = previews::cache_folders(app)] {
                   previews::remove_cache_leftovers(folders);
                 }));

  shell::TraySpec tray;
  tray.id = "main";
  tray.tooltip = "CINDERVALE";
  tray.menu = {{"show", "CINDERVALE を開く"}, {"", ""}, {"mount", "マウントを開始"},
               {"unmount", "マウントを停止"}, {"", ""}, {"quit", "終了"}};
  tray.on_menu = on_tray_menu;
  tray.on_left_click = show_main_window;
  Status made = app.shell().create_tray(std::move(tray));
  if (!made) return made;

  auto media = previews::start_media_server(app);
  if (!media) {
    // The program goes on without media: the page then builds no media addresses.
    std::fprintf(stderr, "[media] 配信サーバーを起動できません: %s\n", media.error().c_str());
    std::fflush(stderr);
    return ok_status();
  }
  if (!app.shell().has_window(kMainWindow)) return ok_status();
  const std::string script = previews::media_base_script(*media);
  Status evaluated = app.shell().eval_script(kMainWindow, script);
  if (!evaluated) return evaluated;
  // A page loaded again (sign-out reloads it) finds the address before its own script runs.
  return app.shell().add_document_script(kMainWindow, script);
}

void on_close_requested(AppHandle& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // Read at every close, so a saved change acts without a restart. Without a tray host to show
  // the icon, a hidden window could not be found again: the close goes on.
  if (settings::load_settings(app).minimize_to_tray && app.shell().tray_shown()) {
    event.prevent_close = true;
    (void)app.shell().hide_window(event.label);
  }
}

}  // namespace cv::app
