/*
 * Builds and drives one shell window: a GTK toplevel holding a WebKit view, set up from the window
 * config and the application context. The constructor connects GTK and WebKit signals to static
 * handlers that receive the ShellWindow as user data and report through the WindowEvents
 * callbacks. Scripts passed to eval wait in pending_scripts_ until the first load commit, then run
 * in order. alive_ turns false on the widget's destroy signal, after which the script, geometry
 * and drag methods do nothing or fail. The destructor disconnects its handlers before any
 * teardown.
 */
#include "shells/gtk/shell_window.hpp"

#include <cstring>

#include "config/context.hpp"
#include "shells/gtk/assets.hpp"
#include "shells/gtk/context_menu.hpp"
#include "shells/gtk/page_scheme.hpp"

namespace cv::gtk {
namespace {

// Where the page may go: its own origin, the in-page documents of frames (about:blank,
// about:srcdoc, data: and blob: addresses) and the local files its frames show by their asset
// addresses. Everything else, a dropped file or a link, would take the window away from the
// page and is not followed.
bool may_navigate(const char* uri) {
  // A request without an address is refused.
  if (!uri) return false;
  if (is_page_origin(uri) || is_asset_address(uri)) return true;
  // The prefixes are compared without regard to case, so "DATA:" or "About:blank" pass as well.
  for (const char* prefix : {"about:", "data:", "blob:"})
    if (g_ascii_strncasecmp(uri, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

void set_icon(GtkWindow* window, const AppContext& context) {
  // Four bytes per RGBA pixel: a 32 by 32 icon needs exactly 4096 bytes, and any other buffer size
  // or a non-positive side leaves the window without an icon.
  const size_t bytes = static_cast<size_t>(context.icon_width) * context.icon_height * 4;
  if (context.icon_width <= 0 || context.icon_height <= 0 || context.icon_rgba.size() != bytes)
    return;
  GBytesPtr pixels(g_bytes_new(context.icon_rgba.data(), bytes));
  // Straight RGBA with alpha, eight bits per sample, and a row stride of four bytes per pixel with
  // no padding, which matches the size check above.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, context.icon_width,
                                context.icon_height, context.icon_width * 4));
  gtk_window_set_icon(window, pixbuf.get());
}

// Carries the completion callback through the C callback; call_async allocates it and finish_async
// takes it back.
struct AsyncCall {
  std::function<void(Result<std::string>)> done;
};

void finish_async(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership of the AsyncCall allocated in call_async, so it is freed on every return path.
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  GError* raw = nullptr;
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  GErrorPtr error(raw);
  // No value means the script failed; the engine's message is passed on when it gave one.
  if (!value) {
    call->done(fail(error ? error->message : "script failed"));
    return;
  }
  GCharPtr text(jsc_value_to_json(value.get(), 0));
  // A value that cannot be turned into JSON is answered as the text null.
  call->done(std::string(text ? text.get() : "null"));
}

}  // namespace

ShellWindow::ShellWindow(const WindowConfig& config, const AppContext& context,
                         WebKitWebContext* web, WindowEvents events)
    : label_(config.label), events_(std::move(events)) {
  window_ = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* w = window();
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  // A minimum size is set only when at least one side is positive; with both zero the window gets
  // no minimum hint.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_resizable(w, config.resizable);
  set_icon(w, context);

  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  view_ = GObjectPtr<GtkWidget>::retain(
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                              manager.get(), "settings", settings.get(), nullptr)));
  gtk_container_add(GTK_CONTAINER(w), view_.get());
  limit_context_menu(view());

  // Page messages arrive through the channel and go to the owner with this window and the reply
  // object the owner answers through.
  channel_ = std::make_unique<PageChannel>(
      view(), [this](PageMessage message, std::shared_ptr<PageReply> reply) {
        events_.page_call(*this, std::move(message), std::move(reply));
      });

  // Every handler gets this window as user data, which is why the destructor disconnects them by
  // that pointer.
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
  // Before GTK's own handlers, which end the emission; the check itself runs after them.
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_.get(), "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load), this);
}

ShellWindow::~ShellWindow() {
  // The channel, whose callback reaches events_, goes first. The handlers are then disconnected,
  // so destroying the widget here does not run on_destroy and no destroyed event is reported. The
  // widget is destroyed only if GTK has not destroyed it already.
  channel_.reset();
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (alive_) gtk_widget_destroy(window_.get());
}

// The load starts before the window is shown, so that the web process is under way by the
// view's first draw: a view drawn while its web process is still starting can hold the main
// loop for up to half a second, waiting for the web process's first picture.
void ShellWindow::open(const std::string& url) {
  webkit_web_view_load_uri(view(), url.c_str());
  gtk_widget_show_all(window_.get());
  // The size right after showing is the baseline for the first geometry check, so only later
  // changes are reported as resized.
  reported_ = geometry();
}

void ShellWindow::eval(const std::string& script) {
  // Scripts for a destroyed window are dropped.
  if (!alive_) return;
  if (!committed_) {
    pending_scripts_.push_back(script);
    return;
  }
  // The script runs without a result callback; its value and any error are discarded.
  webkit_web_view_evaluate_javascript(view(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ShellWindow::add_document_script(const std::string& script) {
  if (!alive_) return;
  // Injected into the top frame at document start; the content manager keeps the script, so the
  // local reference is released right after adding it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()),
                                         user_script);
  webkit_user_script_unref(user_script);
}

void ShellWindow::call_async(const std::string& body,
                             std::function<void(Result<std::string>)> done) {
  // On a closed window done is called at once, before call_async returns, with a failure.
  if (!alive_) {
    done(fail("the window is closed"));
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view(), body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      finish_async, new AsyncCall{std::move(done)});
}

WindowGeometry ShellWindow::geometry() const {
  WindowGeometry g;
  if (!alive_) return g;
  // GTK reports the size in logical pixels; multiplying by the scale factor gives device pixels,
  // so an 800 by 600 window at scale 2 reports 1600 by 1200.
  int w = 0, h = 0;
  gtk_window_get_size(window(), &w, &h);
  const int scale = gtk_widget_get_scale_factor(window_.get());
  g.width = w * scale;
  g.height = h * scale;
  g.maximized = gtk_window_is_maximized(window());
  return g;
}

bool ShellWindow::begin_move_drag() {
  // A drag needs both a held button and a saved press; the press supplies the button, root
  // coordinates and timestamp handed to the window manager.
  if (!alive_ || !pressed_ || !last_press_) return false;
  const GdkEventButton& press = last_press_->button;
  gtk_window_begin_move_drag(window(), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  pressed_ = false;  // the window manager has the pointer now
  return true;
}

void ShellWindow::close() {
  if (alive_) gtk_widget_destroy(window_.get());
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // Returning TRUE stops the delete from going on to destroy the window.
  return w->events_.close_requested(*w) ? TRUE : FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // Runs once: a second destroy emission finds alive_ already false.
  if (!w->alive_) return;
  w->alive_ = false;
  // The pending geometry check and the queued scripts are let go, since no window is left for
  // them.
  w->geometry_check_.reset();
  w->pending_scripts_.clear();
  w->events_.destroyed(*w);
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  w->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->geometry_may_have_changed();
  return FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<ShellWindow*>(self)->geometry_may_have_changed();
  return FALSE;
}

// Configure events come in bursts while the user drags an edge; one check per burst.
void ShellWindow::geometry_may_have_changed() {
  if (!alive_) return;
  geometry_check_ = SourceId(g_idle_add(
      [](gpointer self) -> gboolean {
        auto* w = static_cast<ShellWindow*>(self);
        // The handle drops its source first because returning G_SOURCE_REMOVE ends it; resized
        // fires only when the geometry differs from the last one reported.
        w->geometry_check_.forget();
        WindowGeometry now = w->geometry();
        if (!(now == w->reported_)) {
          w->reported_ = now;
          w->events_.resized(*w, now);
        }
        return G_SOURCE_REMOVE;
      },
      this));
}

gboolean ShellWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // Only single presses are stored; the double and triple press events GTK also delivers leave the
  // saved press unchanged.
  if (event->type == GDK_BUTTON_PRESS) {
    w->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    w->pressed_ = true;
  }
  return FALSE;  // the page gets the press as well
}

gboolean ShellWindow::on_release(GtkWidget*, GdkEventButton*, gpointer self) {
  // Any release clears the held state, so begin_move_drag fails until the next press.
  static_cast<ShellWindow*>(self)->pressed_ = false;
  return FALSE;
}

gboolean ShellWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Returning FALSE leaves WebKit's default decision in place; a refused navigation is ignored
      // and TRUE stops further handlers.
      if (may_navigate(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The page opens no windows of its own.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decisions, such as responses, get WebKit's default handling.
    default:
      return FALSE;
  }
}

void ShellWindow::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // Only the first commit counts; committed_ never returns to false, so scripts given during later
  // navigations run at once.
  if (event != WEBKIT_LOAD_COMMITTED || w->committed_) return;
  w->committed_ = true;
  // The queue is moved out and cleared before running. eval now sees committed_ set, so each
  // script runs once in its original order and is not queued again.
  std::vector<std::string> scripts = std::move(w->pending_scripts_);
  w->pending_scripts_.clear();
  for (const auto& s : scripts) w->eval(s);
}

}  // namespace cv::gtk
