// The start-up benchmark's reference: a bare WebKitGTK window, no core, that shows the page's
// own files (the document, its script and its style sheet, read from the page build's folder)
// under a scheme of its own, in a window of the program's size, with WebKit's defaults, and a
// stand-in bridge that refuses every call. Prints "loaded <steady-clock nanoseconds>" when the
// window hears that the load finished, and "first-call <nanoseconds> <command>" when the page's
// first command reaches the window, as the program's stamp does, and "loop-busy" as
// loop_watch.hpp tells; then runs until SIGTERM.
//   bare_window <page folder>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "loop_watch.hpp"

namespace {

const char* g_folder = nullptr;

const char* mime_of(const std::string& path) {
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".html")) return "text/html";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  g_autofree gchar* file = g_build_filename(g_folder, path.c_str(), nullptr);
  gchar* bytes = nullptr;
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file, &bytes, &size, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_of(path));
}

void on_first_call(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  static bool seen = false;
  if (std::exchange(seen, true)) return;
  const long long now = cv::bench::steady_nanoseconds();
  g_autofree gchar* name = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("first-call %lld %s\n", now, name);
  std::fflush(stdout);
}

// The end of the load as the window hears of it, which comes before the page's script has run.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %lld\n", cv::bench::steady_nanoseconds());
  std::fflush(stdout);
}

gboolean on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// A stand-in for the program's bridge that refuses every call, so that the page starts as it
// does in the program; the page's first command is reported to the window.
constexpr const char* kStubBridge = R"JS(
(() => {
  let first = true;
  const bridge = {
    shell: 'bare',
    invoke(cmd) {
      if (first && !String(cmd).startsWith('plugin:')) {
        first = false;
        window.webkit.messageHandlers.bare.postMessage(String(cmd));
      }
      return Promise.reject('no core');
    },
    listen() { return () => {}; },
  };
  Object.defineProperty(window, '__CINDERVALE__', { value: Object.freeze(bridge) });
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_window <page folder>\n");
    return 2;
  }
  g_folder = argv[1];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bare_window: cannot open the display\n");
    return 2;
  }
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web), "bare");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  GtkWidget* view = webkit_web_view_new_with_context(web);
  WebKitUserContentManager* content =
      webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_first_call), nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kStubBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");

  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, loop);
  g_unix_signal_add(SIGINT, on_signal, loop);
  cv::bench::watch_main_loop_start();
  g_main_loop_run(loop);
  gtk_widget_destroy(window);
  return 0;
}
