/*
 * Puts the headless shell together around Impl, which owns the token, the built app, both servers,
 * the test hooks, the main loop, the window state, the event streams and the replayed scripts.
 * build merges the command tables and makes the page calls. run adds the routes, starts the asset
 * server, binds the page port and makes the page server. It then prints both addresses, serves in
 * the background, runs setup and blocks on the loop. Events and evaluated scripts reach the page
 * only as records broadcast on its event streams.
 */
#include "shells/headless/headless_shell.hpp"

#include <cstdio>

#include "config/context.hpp"
#include "os/random_token.hpp"
#include "shell/built_app.hpp"
#include "shells/headless/assets.hpp"
#include "shells/headless/dialogs.hpp"
#include "shells/headless/drops.hpp"
#include "shells/headless/event_streams.hpp"
#include "shells/headless/host_server.hpp"
#include "shells/headless/loopback_http.hpp"
#include "shells/headless/main_loop.hpp"
#include "shells/headless/opener.hpp"
#include "shells/headless/page_calls.hpp"
#include "shells/headless/page_server.hpp"
#include "shells/headless/page_token.hpp"
#include "shells/headless/process.hpp"
#include "shells/headless/replayed_scripts.hpp"
#include "shells/headless/shell_commands.hpp"
#include "shells/headless/window_state.hpp"

namespace cv::headless {

struct HeadlessShell::Impl {
  HeadlessOptions options;
  PageToken token;
  shell::BuiltApp built;
  ProcessRecord process;
  OpenerRecord opener;
  // server keeps a reference to token, which is why token is declared, and so constructed, before
  // it.
  HostServer server{token};
  TestDialogs dialogs;
  std::unique_ptr<AssetServer> assets;
  std::unique_ptr<PageServer> pages;
  std::unique_ptr<PageCalls> calls;
  MainLoop loop;
  // The one window "main", its page's event streams and the scripts evaluated in it.
  WindowState window{{[this] { close_window(); }, [this](bool m) { maximized_changed(m); }}};
  EventStreams streams;
  ReplayedScripts scripts;

  void emit(const std::string& event, const shell::JsonText& payload) {
    // The event name is written as a JSON string, while the payload's text is spliced in unchanged
    // as already-serialized JSON.
    streams.broadcast("{\"event\":" + compact(json(event)) + ",\"payload\":" + payload.text + "}");
  }
  void close_window();
  void maximized_changed(bool m);
  void add_routes();
};

void HeadlessShell::Impl::maximized_changed(bool m) {
  const WindowConfig& window = built.context->window;
  // The width and height sent are those of the window configuration, whatever the maximized state.
  streams.broadcast(compact(
      json{{"event", "window-resized"},
           {"payload", {{"maximized", m}, {"width", window.width}, {"height", window.height}}}}));
}

void HeadlessShell::Impl::close_window() {
  shell::WindowEvent event{"main", shell::WindowEventKind::CloseRequested, false};
  built.description.on_window_event(built.app(), event);
  // The app's hook may set prevent_close; only when it did not does the main loop end, with code
  // 0.
  if (!event.prevent_close) loop.request_exit(0);
}

// The page's calls, the test routes and the event streams; the page's files take every other
// GET.
void HeadlessShell::Impl::add_routes() {
  LoopbackServer& routes = server.routes();
  // /invoke takes a content reader so the page calls read the body themselves; those calls exist
  // only after build.
  routes.Post(std::string(kInvokePath),
              [this](const httplib::Request& q, httplib::Response& r,
                     const httplib::ContentReader& body) { calls->invoke(q, r, body); });
  // The test routes need the token in a header; /events checks it in the query instead.
  auto authorized = [this](const httplib::Request& q) { return token.in_header(q); };
  dialogs.add_routes(routes, authorized);
  add_drop_route(
      routes, authorized,
      [this](const std::string& event, const shell::JsonText& payload) { emit(event, payload); });
  process.add_routes(routes, authorized);
  opener.add_routes(routes, authorized);
  routes.Get("/events", [this](const httplib::Request& q, httplib::Response& r) {
    if (token.admits_query(q, r)) streams.serve(r);
  });
}

HeadlessShell::HeadlessShell(HeadlessOptions options) : impl_(std::make_unique<Impl>()) {
  // An empty token is replaced by a random one before the PageToken is made from it.
  if (options.token.empty()) options.token = os::random_token();
  impl_->options = std::move(options);
  impl_->token = PageToken(impl_->options.token);
}

HeadlessShell::~HeadlessShell() = default;

Status HeadlessShell::build(shell::AppDescription description,
                            std::shared_ptr<const AppContext> context) {
  Impl& m = *impl_;
  shell::ShellCommandTable rows = headless::shell_commands(m.window);
  rows.merge(m.dialogs.commands());
  rows.merge(m.process.commands());
  rows.merge(shell::updater_commands(m.options.updater));
  auto built = shell::build_app(*this, std::move(description), std::move(context), std::move(rows));
  if (!built) return std::move(built).take_error();
  m.built = std::move(*built);
  // The page calls need the router of the built app, so they are made only after build_app
  // succeeds.
  m.calls = std::make_unique<PageCalls>(m.server, m.loop, *m.built.router);
  return ok_status();
}

int HeadlessShell::run() {
  Impl& m = *impl_;
  // Routes go in before bind, which adds the catch-all GET after them.
  m.add_routes();
  // The local files of the page on an origin of their own, with a token of their own.
  m.assets = std::make_unique<AssetServer>(m.built.context->identifier, os::random_token());
  if (m.assets->start() <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1 for the asset addresses\n");
    return 1;
  }
  // The page handler reads m.pages, which is made only after bind; serving starts only with
  // listen_in_background, by which point it exists.
  int port = m.server.bind(m.options.port, [&m](const httplib::Request& q, httplib::Response& r) {
    m.pages->serve(q, r);
  });
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", m.options.port);
    return 1;
  }
  // The page server needs the bound port and the asset server, so it comes after both.
  m.pages = std::make_unique<PageServer>(*m.built.context, m.token, m.scripts, *m.assets, port);
  // Two lines go to standard output: the page address with its token, then the asset address. The
  // flush makes them visible at once to a process reading the pipe.
  std::printf("http://127.0.0.1:%d/?token=%s\n%s\n", port, m.token.text().c_str(),
              m.assets->address().c_str());
  std::fflush(stdout);
  m.server.listen_in_background();

  // The window exists once the page is served; then the setup hook runs on this thread.
  Status setup = m.built.description.setup(m.built.app());
  // A failing setup ends run with 1 before the main loop ever starts.
  if (!setup) {
    std::fprintf(stderr, "%s\n", setup.error().c_str());
    return 1;
  }
  int code = m.loop.run();
  // After the loop ends, every open event stream is told to close so its connection can finish.
  m.streams.close_all();
  return code;
}

void HeadlessShell::post_to_main(std::function<void()> fn) { impl_->loop.post(std::move(fn)); }

void HeadlessShell::emit(const std::string& event, const shell::JsonText& payload) {
  impl_->emit(event, payload);
}

bool HeadlessShell::has_window(std::string_view label) { return label == "main"; }

Status HeadlessShell::eval_script(std::string_view label, const std::string& script) {
  if (label != "main") return fail("no window " + std::string(label));
  size_t id = impl_->scripts.add(script);
  // Only the script's id is broadcast; the script itself stays in scripts, which later documents
  // replay.
  impl_->streams.broadcast(compact(json{{"script_id", id}}));
  return ok_status();
}

// Every document gets the evaluated scripts replayed; this one joins them without running now.
Status HeadlessShell::add_document_script(std::string_view label, const std::string& script) {
  if (label != "main") return fail("no window " + std::string(label));
  impl_->scripts.add(script);
  return ok_status();
}

Status HeadlessShell::show_window(std::string_view) {
  impl_->window.set_visible(true);
  return ok_status();
}
// Unminimizing and focusing have nothing to act on here and always succeed.
Status HeadlessShell::unminimize_window(std::string_view) { return ok_status(); }
Status HeadlessShell::focus_window(std::string_view) { return ok_status(); }
Status HeadlessShell::hide_window(std::string_view) {
  impl_->window.set_visible(false);
  return ok_status();
}
// A tray spec is accepted and ignored.
Status HeadlessShell::create_tray(shell::TraySpec) { return ok_status(); }
// The development host has no tray host to ask: its tray counts as shown.
bool HeadlessShell::tray_shown() { return true; }

void HeadlessShell::request_exit(int code) { impl_->loop.request_exit(code); }

// Opening and revealing are handed to the opener record.
Status HeadlessShell::open_path(const std::filesystem::path& path) {
  return impl_->opener.open_path(path);
}
Status HeadlessShell::open_url(std::string_view url) { return impl_->opener.open_url(url); }
Status HeadlessShell::reveal_path(const std::filesystem::path& path) {
  return impl_->opener.reveal_path(path);
}

}  // namespace cv::headless
