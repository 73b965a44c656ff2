/*
 * Runs the application on GTK. build merges the shell's command rows with the file dialogs' rows
 * and builds the app. run initializes GTK, creates the web context, the configured window and its
 * drop handler, installs SIGTERM and SIGINT handlers, runs the setup hook and then the main loop
 * until request_exit; finish tears all of it down. Page calls from a window go through the router,
 * and their answers are delivered on the main thread. Work posted to the main loop holds
 * liveness_, whose shell pointer the destructor clears, so work that runs after the shell is gone
 * does nothing.
 */
#include "shells/gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "config/context.hpp"
#include "os/opener.hpp"
#include "shell/drop_event.hpp"
#include "shell/page_bridge.hpp"
#include "shells/gtk/dialogs.hpp"
#include "shells/gtk/drops.hpp"
#include "shells/gtk/main_queue.hpp"
#include "shells/gtk/page_scheme.hpp"
#include "shells/gtk/shell_window.hpp"
#include "shells/gtk/status_tray.hpp"
#include "shells/gtk/web_context.hpp"

namespace cv::gtk {
namespace {

constexpr const char* kNoWindow = "window not found";

gboolean on_exit_signal(gpointer shell) {
  static_cast<GtkShell*>(shell)->request_exit(0);
  // Both signals end the loop with 0; the source stays for repeated signals until finish removes
  // it.
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkShell::GtkShell() : liveness_(std::make_shared<Liveness>(Liveness{this})) {}

GtkShell::~GtkShell() {
  // Cleared first, so main-loop work queued by emit or close_window finds no shell.
  liveness_->shell = nullptr;
  tray_.reset();
  dialogs_.reset();
  // drops_ goes before windows_, because each drop sink refers to its window.
  drops_.clear();
  windows_.clear();
}

Status GtkShell::build(shell::AppDescription description,
                       std::shared_ptr<const AppContext> context) {
  // The dialogs are made first because their rows are merged in; they find windows through this
  // shell.
  dialogs_ = std::make_unique<gtk::FileDialogs>(static_cast<gtk::ShellCommandHost&>(*this));
  shell::ShellCommandTable rows = gtk::shell_commands(*this);
  rows.merge(dialogs_->commands());
  auto built = shell::build_app(*this, std::move(description), std::move(context), std::move(rows));
  if (!built) return std::move(built).take_error();
  built_ = std::move(*built);
  return ok_status();
}

int GtkShell::run() {
  // Running before a successful build fails with 1.
  if (!built_.router) {
    std::fprintf(stderr, "error while running application: the application was not built\n");
    return 1;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running application: cannot open the display\n");
    return 1;
  }
  // Names for the window system, set once per process.
  if (!g_get_prgname()) {
    g_set_prgname("cindervale");
    g_set_application_name(built_.context->product_name.c_str());
  }

  // Reset so that a second run starts clean.
  exit_requested_ = false;
  exit_code_ = 0;
  web_ = gtk::make_web_context(built_.context);
  // The window opens before the signal handlers and setup, so setup can address it by label.
  open_windows();
  sigterm_ = gtk::SourceId(g_unix_signal_add(SIGTERM, on_exit_signal, this));
  sigint_ = gtk::SourceId(g_unix_signal_add(SIGINT, on_exit_signal, this));

  if (built_.description.setup) {
    Status setup = built_.description.setup(built_.app());
    // A failed setup tears down what was opened and returns 1 without running the loop.
    if (!setup) {
      std::fprintf(stderr, "error while running application: %s\n", setup.error().c_str());
      std::fflush(stderr);
      finish();
      return 1;
    }
  }

  // The loop is kept between runs. If setup already asked to exit, the loop is skipped, since
  // request_exit only quits a running loop.
  if (!loop_) loop_.reset(g_main_loop_new(nullptr, FALSE));
  if (!exit_requested_) g_main_loop_run(loop_.get());
  finish();
  return exit_code_;
}

// Opens the one configured window; its events call back into the shell, and its drops are
// evaluated in its own page as the drop event.
void GtkShell::open_windows() {
  const WindowConfig& config = built_.context->window;
  gtk::WindowEvents events;
  events.close_requested = [this](ShellWindow& w) { return close_requested(w); };
  events.destroyed = [this](ShellWindow& w) { window_destroyed(w); };
  events.page_call = [this](ShellWindow& w, gtk::PageMessage m, std::shared_ptr<gtk::PageReply> r) {
    page_call(w, std::move(m), std::move(r));
  };
  events.resized = [this](ShellWindow&, const gtk::WindowGeometry& g) { window_resized(g); };
  auto window =
      std::make_unique<ShellWindow>(config, *built_.context, web_.get(), std::move(events));
  ShellWindow& w = *window;
  windows_[config.label] = std::move(window);
  drops_[config.label] =
      std::make_unique<gtk::FileDrops>(w.view(), [&w](const shell::DropEvent& e) {
        w.eval(shell::page_event_script(shell::kDropEventName, shell::drop_event_payload(e).text));
      });
  w.open(gtk::page_url(config.url));
}

// At exit the windows are hidden first, then torn down with their views.
void GtkShell::finish() {
  // The signal sources go first, so a late signal cannot call request_exit during teardown.
  sigterm_.reset();
  sigint_.reset();
  for (auto& [label, w] : windows_)
    if (w->alive()) gtk_widget_hide(GTK_WIDGET(w->window()));
  tray_.reset();
  drops_.clear();
  windows_.clear();
  web_.reset();
  // Lets GTK handle the events the teardown produced, capped at 1000 iterations so a steady stream
  // cannot keep finish from returning.
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

void GtkShell::post_to_main(std::function<void()> fn) { gtk::post_main(std::move(fn)); }

void GtkShell::emit(const std::string& event, const shell::JsonText& payload) {
  // Posted to the main loop so emit may be called from any thread; liveness covers a shell gone by
  // the time it runs.
  gtk::post_main([liveness = liveness_, script = shell::page_event_script(event, payload.text)] {
    GtkShell* shell = liveness->shell;
    if (!shell) return;
    // Every window gets the script, hidden ones included.
    for (auto& [label, w] : shell->windows_) w->eval(script);
  });
}

ShellWindow* GtkShell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  // A window whose widget is gone, with alive() false, counts as absent.
  return it != windows_.end() && it->second->alive() ? it->second.get() : nullptr;
}

bool GtkShell::has_window(std::string_view label) { return find_window(label) != nullptr; }

Status GtkShell::eval_script(std::string_view label, const std::string& script) {
  ShellWindow* w = find_window(label);
  if (!w) return fail(kNoWindow);
  w->eval(script);
  return ok_status();
}

Status GtkShell::add_document_script(std::string_view label, const std::string& script) {
  ShellWindow* w = find_window(label);
  if (!w) return fail(kNoWindow);
  w->add_document_script(script);
  return ok_status();
}

Status GtkShell::with_window(std::string_view label, void (*op)(GtkWindow*)) {
  ShellWindow* w = find_window(label);
  if (!w) return fail(kNoWindow);
  op(w->window());
  return ok_status();
}

Status GtkShell::show_window(std::string_view label) {
  return with_window(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

Status GtkShell::unminimize_window(std::string_view label) {
  return with_window(label, gtk_window_deiconify);
}

Status GtkShell::focus_window(std::string_view label) {
  return with_window(label, gtk_window_present);
}

Status GtkShell::hide_window(std::string_view label) {
  return with_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

Status GtkShell::create_tray(shell::TraySpec spec) {
  gtk::StatusTrayModel model;
  model.id = std::move(spec.id);
  model.tooltip = std::move(spec.tooltip);
  model.menu = std::move(spec.menu);
  model.icons = built_.context->tray_icons;
  // The menu and click callbacks get the built app; a missing callback makes the event do nothing.
  model.on_menu = [this, on_menu = std::move(spec.on_menu)](const std::string& id) {
    if (on_menu) on_menu(built_.app(), id);
  };
  model.on_activate = [this, on_left_click = std::move(spec.on_left_click)] {
    if (on_left_click) on_left_click(built_.app());
  };
  tray_.reset();  // a second tray replaces the first
  auto tray = gtk::StatusTray::create(std::move(model));
  if (!tray) return std::move(tray).take_error();
  tray_ = std::move(*tray);
  return ok_status();
}

bool GtkShell::tray_shown() { return tray_ && tray_->shown(); }

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  // Only a running loop is quit; otherwise the flag makes run skip the loop.
  if (loop_ && g_main_loop_is_running(loop_.get())) g_main_loop_quit(loop_.get());
}

// GIO and the session bus answer from this thread; the callers are off the main loop.
Status GtkShell::open_path(const std::filesystem::path& path) { return os::open_path(path); }
Status GtkShell::open_url(std::string_view url) { return os::open_url(url); }
Status GtkShell::reveal_path(const std::filesystem::path& path) { return os::reveal_path(path); }

void GtkShell::evaluate_for_test(std::string_view label, const std::string& body,
                                 std::function<void(Result<std::string>)> done) {
  ShellWindow* w = find_window(label);
  if (!w) {
    done(fail(kNoWindow));
    return;
  }
  // done is called later with the script's result.
  w->call_async(body, std::move(done));
}

bool GtkShell::close_requested(ShellWindow& window) {
  // prevent_close starts false; the app's window-event handler may set it.
  shell::WindowEvent event{window.label(), shell::WindowEventKind::CloseRequested, false};
  if (built_.description.on_window_event) built_.description.on_window_event(built_.app(), event);
  return event.prevent_close;
}

void GtkShell::close_window(ShellWindow& window) {
  // A handler that prevents the close leaves the window open.
  if (close_requested(window)) return;
  // Torn down from the loop, after the page's call has its answer.
  gtk::post_main([liveness = liveness_, label = window.label()] {
    if (GtkShell* shell = liveness->shell)
      if (ShellWindow* w = shell->find_window(label)) w->close();
  });
}

void GtkShell::window_destroyed(ShellWindow& window) {
  // The window being destroyed may still report alive, so it is skipped by address.
  for (auto& [label, w] : windows_)
    if (w.get() != &window && w->alive()) return;
  // The last window is gone: the loop ends with 0.
  request_exit(0);
}

void GtkShell::page_call(ShellWindow& window, gtk::PageMessage message,
                         std::shared_ptr<gtk::PageReply> reply) {
  // Answered at once on the main thread; from another thread through the loop.
  auto answer = [reply = std::move(reply),
                 main = std::this_thread::get_id()](Result<shell::JsonText> result) {
    if (std::this_thread::get_id() == main) return reply->answer(std::move(result));
    // The posted closure holds its own copy of the shared reply, keeping it alive until it runs.
    gtk::post_main(
        [reply, result = std::move(result)]() mutable { reply->answer(std::move(result)); });
  };
  built_.router->route(std::move(message.cmd), std::move(message.args_json), window.label(),
                       std::move(answer));
}

void GtkShell::window_resized(const gtk::WindowGeometry& geometry) {
  ordered_json payload;
  payload["maximized"] = geometry.maximized;
  payload["width"] = geometry.width;
  payload["height"] = geometry.height;
  // The payload is, for example, {"maximized":false,"width":800,"height":600}; ordered_json keeps
  // the keys in this order.
  emit("window-resized", shell::to_json_text(payload));
}

}  // namespace cv::gtk
