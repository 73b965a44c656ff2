#include "shells/headless/headless_shell.hpp"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <list>

#include "config/context.hpp"
#include "config/page_scripts.hpp"
#include "os/task_pool.hpp"
#include "shell/built_app.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_policy.hpp"
#include "shell/page_router.hpp"
#include "shells/headless/assets.hpp"
#include "shells/headless/dialogs.hpp"
#include "shells/headless/drops.hpp"
#include "shells/headless/invoke_body.hpp"
#include "shells/headless/loopback_http.hpp"
#include "shells/headless/opener.hpp"
#include "shells/headless/process.hpp"
#include "shells/headless/shell_commands.hpp"

namespace cv::headless {
namespace {

// One open event stream of a page.
struct EventStream {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pending;  // ready-to-send SSE records
  bool closed = false;
};

// Scripts the core evaluates in the window are served under this path, which the page's
// policy allows; the page runs them as script elements, since the policy forbids eval.
constexpr const char* kEvalPath = "/__eval/";

// The bridge transport of the headless shell: fetch for calls, an EventSource for events
// (ui/bridge/http_transport.js).
constexpr std::string_view kTransport = page_scripts::http_transport;

}  // namespace

struct HeadlessShell::Impl final : headless::WindowHost {
  HeadlessOptions options;
  shell::AppDescription description;
  std::shared_ptr<const AppContext> context;
  std::shared_ptr<App> app;
  std::unique_ptr<shell::PageRouter> router;
  headless::ProcessRecord process;
  headless::OpenerRecord opener;
  headless::LoopbackServer server;
  headless::TestDialogs dialogs;
  std::unique_ptr<headless::AssetServer> assets;
  int port = 0;

  // The main loop: everything the core expects on the main thread runs here.
  std::mutex loop_mu;
  std::condition_variable loop_cv;
  std::deque<std::function<void()>> loop_queue;
  bool exit_requested = false;
  int exit_code = 0;

  // The one window "main" and its page's event streams.
  // The underscore keeps them apart from the methods visible() and maximized().
  bool visible_ = true;     // NOLINT(readability-identifier-naming)
  bool maximized_ = false;  // NOLINT(readability-identifier-naming)
  std::mutex streams_mu;
  std::list<std::shared_ptr<EventStream>> streams;
  std::vector<std::string> evaluated;  // scripts evaluated in the window, replayed to new pages

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(loop_mu);
      loop_queue.push_back(std::move(fn));
    }
    loop_cv.notify_one();
  }

  void broadcast(const std::string& data) {
    std::string record = "data: " + data + "\n\n";
    std::lock_guard lock(streams_mu);
    for (auto& s : streams) {
      {
        std::lock_guard l(s->mu);
        s->pending.push_back(record);
      }
      s->cv.notify_one();
    }
  }

  bool authorized(const httplib::Request& req) const {
    std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return header.rfind(prefix, 0) == 0 && same_secret(header.substr(prefix.size()), options.token);
  }

  // The bridge of a document; the asset token only in one asked for with the page's token.
  std::string bridge(bool authorized) const {
    return shell::page_bridge_script("headless", kTransport, assets->bridge_address(authorized));
  }

  void close_window() override;
  void set_visible(bool v) override { visible_ = v; }
  bool visible() const override { return visible_; }
  void set_maximized(bool m) override;
  bool maximized() const override { return maximized_; }
  bool admits(const httplib::Request& req, httplib::Response& res) const;
  int before_body(const httplib::Request& req, httplib::Response& res) const;
  void invoke(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& read_body);
  void serve_page(const httplib::Request& req, httplib::Response& res);
  void serve_document(const httplib::Request& req, httplib::Response& res, std::string html);
  void serve_evaluated(const httplib::Request& req, httplib::Response& res);
  void serve_events(const httplib::Request& req, httplib::Response& res);
};

void HeadlessShell::Impl::set_maximized(bool m) {
  maximized_ = m;
  const WindowConfig& window = context->window;
  broadcast(compact(
      json{{"event", "window-resized"},
           {"payload", {{"maximized", m}, {"width", window.width}, {"height", window.height}}}}));
}

void HeadlessShell::Impl::close_window() {
  shell::WindowEvent event{"main", shell::WindowEventKind::CloseRequested, false};
  description.on_window_event(*app, event);
  if (!event.prevent_close) {
    std::lock_guard lock(loop_mu);
    exit_requested = true;
    exit_code = 0;
    loop_cv.notify_one();
  }
}

// Only requests for the host's own loopback names are answered at all: a page of another name
// that resolves to this address gets nothing.
bool HeadlessShell::Impl::admits(const httplib::Request& req, httplib::Response& res) const {
  if (headless::is_own_host(req.get_header_value("Host"), port)) return true;
  headless::refuse(res, 421);
  return false;
}

// What a call's head decides before its body is read: 100 to read on, else the refusal's
// status, with the connection ended so that the body is never read. A client that waits for
// "100 Continue" learns of it before it sends the body.
int HeadlessShell::Impl::before_body(const httplib::Request& req, httplib::Response& res) const {
  int status = 100;
  if (!headless::is_own_host(req.get_header_value("Host"), port))
    status = 421;
  else if (req.path != "/invoke" && !headless::TestDialogs::takes_body(req.path) &&
           !headless::is_drop_route(req.path) &&
           !headless::OpenerRecord::takes_body(req.path))
    status = 404;
  else if (!authorized(req))
    status = req.path == "/invoke" ? 403 : 401;
  else if (headless::declared_length(req) > headless::kMaxRequestBody)
    status = 413;
  if (status != 100) headless::refuse(res, status);
  return status;
}

// The body is read only once the token is checked, and never beyond its bound.
void HeadlessShell::Impl::invoke(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& read_body) {
  if (int status = before_body(req, res); status != 100) {
    if (status == 403) headless::send_as_is(res, R"({"error":"forbidden"})", "application/json");
    return;
  }
  std::string text;
  if (int status = headless::read_body_within(read_body, headless::kMaxRequestBody, text))
    return headless::refuse(res, status);

  std::optional<headless::InvokeBody> body = headless::read_invoke_body(text);
  text.clear();
  if (!body) {
    res.status = 400;
    headless::send_as_is(res, R"({"error":"the body must be {\"cmd\": name, \"args\": object}"})",
                         "application/json");
    return;
  }
  std::string name = std::move(body->cmd);
  std::string args = std::move(body->args_json);

  // The answer arrives on any thread; this connection's thread waits for it.
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<shell::JsonText>> answer;
  };
  auto waiter = std::make_shared<Waiter>();
  auto reply = [waiter](Result<shell::JsonText> r) {
    std::lock_guard lock(waiter->mu);
    waiter->answer.emplace(std::move(r));
    waiter->cv.notify_one();
  };
  post([this, name = std::move(name), args = std::move(args), reply]() mutable {
    router->route(std::move(name), std::move(args), "main", std::move(reply));
  });
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->answer.has_value(); });
  Result<shell::JsonText> answer = std::move(*waiter->answer);
  lock.unlock();
  // The answer's text becomes the body in place: a large listing is not copied again.
  if (answer.ok()) {
    std::string& text = answer.value().text;
    text.insert(0, "{\"ok\":");
    text += '}';
    headless::send_as_is(res, std::move(text), "application/json");
  } else {
    headless::send_as_is(res, compact(json{{"error", answer.error()}}), "application/json");
  }
}

// The document with the bridge inline before the page's own script, then the scripts evaluated
// so far, under the content-security policy of the page plus what this transport needs.
void HeadlessShell::Impl::serve_document(const httplib::Request& req, httplib::Response& res,
                                         std::string html) {
  const std::string token = req.get_param_value("token");
  const bool authorized = same_secret(token, options.token);
  const std::string bridge_script = bridge(authorized);
  std::string tags = "<script>" + bridge_script + "</script>";
  if (authorized) {
    std::lock_guard lock(streams_mu);
    for (size_t i = 0; i < evaluated.size(); ++i)
      tags += "<script src=\"" + std::string(kEvalPath) + std::to_string(i) + ".js?token=" + token +
              "\"></script>";
  }
  auto head = html.find("<head>");
  if (head != std::string::npos)
    html.insert(head + 6, tags);
  else
    html.insert(0, tags);

  const std::string eval_source = "http://127.0.0.1:" + std::to_string(port) + kEvalPath;
  shell::PolicySources sources = {{"script-src", shell::script_hash_source(bridge_script)},
                                  {"script-src", eval_source},
                                  {"connect-src", "'self'"}};
  for (auto& source : assets->policy_sources()) sources.push_back(std::move(source));
  res.set_header("Content-Security-Policy", shell::page_content_security_policy(*context, sources));
  res.set_header("Cache-Control", "no-store");
  headless::send_as_is(res, std::move(html), "text/html; charset=utf-8");
}

// One script evaluated in the window, by its number: /__eval/<n>.js?token=<token>.
void HeadlessShell::Impl::serve_evaluated(const httplib::Request& req, httplib::Response& res) {
  if (!same_secret(req.get_param_value("token"), options.token)) {
    res.status = 403;
    headless::send_as_is(res, "forbidden", "text/plain");
    return;
  }
  std::string name = req.path.substr(std::string_view(kEvalPath).size());
  size_t n = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  std::lock_guard lock(streams_mu);
  if (ec != std::errc() || std::string_view(end) != ".js" || n >= evaluated.size()) {
    res.status = 404;
    headless::send_as_is(res, "not found", "text/plain");
    return;
  }
  res.set_header("Cache-Control", "no-store");
  headless::send_as_is(res, evaluated[n], "text/javascript; charset=utf-8");
}

void HeadlessShell::Impl::serve_page(const httplib::Request& req, httplib::Response& res) {
  std::string path = req.path == "/" ? "/index.html" : req.path;
  if (path.rfind(kEvalPath, 0) == 0) return serve_evaluated(req, res);
  const PageAsset* asset = context->assets.find(path);
  auto bytes = read_asset(*context, path);
  if (!asset || !bytes) {
    res.status = 404;
    headless::send_as_is(res, "not found", "text/plain");
    return;
  }
  if (path == "/index.html") return serve_document(req, res, std::move(*bytes));
  // The files are embedded in Brotli form: sent so to a browser that takes it, else decoded.
  res.set_header("Vary", "Accept-Encoding");
  if (headless::accepts_brotli(req.get_header_value("Accept-Encoding"))) {
    std::string compressed(asset->compressed.begin(), asset->compressed.end());
    return headless::send_as_is(res, std::move(compressed), asset->mime, "br");
  }
  headless::send_as_is(res, std::move(*bytes), asset->mime);
}

void HeadlessShell::Impl::serve_events(const httplib::Request& req, httplib::Response& res) {
  if (!same_secret(req.get_param_value("token"), options.token)) {
    res.status = 403;
    headless::send_as_is(res, "forbidden", "text/plain");
    return;
  }
  auto stream = std::make_shared<EventStream>();
  {
    std::lock_guard lock(streams_mu);
    streams.push_back(stream);
  }
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream](size_t, httplib::DataSink& sink) {
        std::unique_lock lock(stream->mu);
        if (stream->pending.empty())
          stream->cv.wait_for(lock, std::chrono::seconds(15),
                              [&] { return !stream->pending.empty() || stream->closed; });
        if (stream->closed) return false;
        if (stream->pending.empty()) {
          lock.unlock();
          return sink.write(": keep-alive\n\n", 14);
        }
        std::string record = std::move(stream->pending.front());
        stream->pending.pop_front();
        lock.unlock();
        return sink.write(record.data(), record.size());
      },
      [this, stream](bool) {
        std::lock_guard lock(streams_mu);
        streams.remove(stream);
      });
}

HeadlessShell::HeadlessShell(HeadlessOptions options) : impl_(std::make_unique<Impl>()) {
  if (sodium_init() < 0) std::abort();
  if (options.token.empty()) options.token = random_token();
  impl_->options = std::move(options);
}

HeadlessShell::~HeadlessShell() = default;

Status HeadlessShell::build(shell::AppDescription description,
                            std::shared_ptr<const AppContext> context) {
  shell::ShellCommandTable rows = headless::shell_commands(*impl_);
  rows.merge(impl_->dialogs.commands());
  rows.merge(impl_->process.commands());
  rows.merge(shell::updater_commands(impl_->options.updater));
  auto built = shell::build_app(*this, std::move(description), std::move(context), std::move(rows));
  if (!built) return std::move(built).take_error();
  impl_->description = std::move(built->description);
  impl_->context = std::move(built->context);
  impl_->app = impl_->description.app;
  impl_->router = std::move(built->router);
  return ok_status();
}

int HeadlessShell::run() {
  Impl& m = *impl_;
  m.server.new_task_queue = [] { return new ElasticTaskQueue(); };
  m.server.set_tcp_nodelay(true);
  m.server.set_payload_max_length(headless::kMaxRequestBody);
  m.server.set_pre_routing_handler([&m](const httplib::Request& q, httplib::Response& r) {
    return m.admits(q, r) ? httplib::Server::HandlerResponse::Unhandled
                          : httplib::Server::HandlerResponse::Handled;
  });
  m.server.set_expect_100_continue_handler(
      [&m](const httplib::Request& q, httplib::Response& r) { return m.before_body(q, r); });
  m.server.Post("/invoke", [&m](const httplib::Request& q, httplib::Response& r,
                                const httplib::ContentReader& body) { m.invoke(q, r, body); });
  m.dialogs.add_routes(m.server, [&m](const httplib::Request& q) { return m.authorized(q); });
  headless::add_drop_route(
      m.server, [&m](const httplib::Request& q) { return m.authorized(q); },
      [this](const std::string& event, const shell::JsonText& payload) { emit(event, payload); });
  m.process.add_routes(m.server, [&m](const httplib::Request& q) { return m.authorized(q); });
  m.opener.add_routes(m.server, [&m](const httplib::Request& q) { return m.authorized(q); });
  // Bodies sent anywhere else are not read at all.
  auto unread = [](const httplib::Request&, httplib::Response& r, const httplib::ContentReader&) {
    headless::refuse(r, 404);
  };
  m.server.Post(".*", unread);
  m.server.Put(".*", unread);
  m.server.Patch(".*", unread);
  m.server.Delete(".*", unread);
  m.server.Get("/events",
               [&m](const httplib::Request& q, httplib::Response& r) { m.serve_events(q, r); });
  m.server.Get(".*", [&m](const httplib::Request& q, httplib::Response& r) { m.serve_page(q, r); });
  // The local files of the page on an origin of their own, with a token of their own.
  m.assets = std::make_unique<headless::AssetServer>(m.context->identifier, random_token());
  if (m.assets->start() <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1 for the asset addresses\n");
    return 1;
  }
  m.port = m.server.bind_loopback(m.options.port);
  if (m.port <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", m.options.port);
    return 1;
  }
  std::printf("http://127.0.0.1:%d/?token=%s\n%s\n", m.port, m.options.token.c_str(),
              m.assets->address().c_str());
  std::fflush(stdout);
  std::thread([&m] { m.server.listen_after_bind(); }).detach();

  // The window exists once the page is served; then the setup hook runs on this thread.
  Status setup = m.description.setup(*m.app);
  if (!setup) {
    std::fprintf(stderr, "%s\n", setup.error().c_str());
    return 1;
  }
  std::unique_lock lock(m.loop_mu);
  for (;;) {
    m.loop_cv.wait(lock, [&] { return !m.loop_queue.empty() || m.exit_requested; });
    if (m.exit_requested) break;
    auto fn = std::move(m.loop_queue.front());
    m.loop_queue.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
  {
    std::lock_guard l(m.streams_mu);
    for (auto& s : m.streams) {
      std::lock_guard sl(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }
  return m.exit_code;
}

void HeadlessShell::post_to_main(std::function<void()> fn) { impl_->post(std::move(fn)); }

void HeadlessShell::emit(const std::string& event, const shell::JsonText& payload) {
  impl_->broadcast("{\"event\":" + compact(json(event)) + ",\"payload\":" + payload.text + "}");
}

bool HeadlessShell::has_window(std::string_view label) { return label == "main"; }

Status HeadlessShell::eval_script(std::string_view label, const std::string& script) {
  if (label != "main") return fail("no window " + std::string(label));
  size_t id = 0;
  {
    std::lock_guard lock(impl_->streams_mu);
    id = impl_->evaluated.size();
    impl_->evaluated.push_back(script);
  }
  impl_->broadcast(compact(json{{"script_id", id}}));
  return ok_status();
}

// Every document gets the evaluated scripts replayed; this one joins them without running now.
Status HeadlessShell::add_document_script(std::string_view label, const std::string& script) {
  if (label != "main") return fail("no window " + std::string(label));
  std::lock_guard lock(impl_->streams_mu);
  impl_->evaluated.push_back(script);
  return ok_status();
}

Status HeadlessShell::show_window(std::string_view) {
  impl_->visible_ = true;
  return ok_status();
}
Status HeadlessShell::unminimize_window(std::string_view) { return ok_status(); }
Status HeadlessShell::focus_window(std::string_view) { return ok_status(); }
Status HeadlessShell::hide_window(std::string_view) {
  impl_->visible_ = false;
  return ok_status();
}
Status HeadlessShell::create_tray(shell::TraySpec) { return ok_status(); }
// The development host has no tray host to ask: its tray counts as shown.
bool HeadlessShell::tray_shown() { return true; }

void HeadlessShell::request_exit(int code) {
  std::lock_guard lock(impl_->loop_mu);
  impl_->exit_requested = true;
  impl_->exit_code = code;
  impl_->loop_cv.notify_one();
}

Status HeadlessShell::open_path(const std::filesystem::path& path) {
  return impl_->opener.open_path(path);
}
Status HeadlessShell::open_url(std::string_view url) { return impl_->opener.open_url(url); }
Status HeadlessShell::reveal_path(const std::filesystem::path& path) {
  return impl_->opener.reveal_path(path);
}

}  // namespace cv::headless
