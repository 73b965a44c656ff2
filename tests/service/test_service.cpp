#include "test_service.hpp"

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "auth.hpp"
#include "multipart_body.hpp"
#include "reply_encoding.hpp"
#include "request_checks.hpp"
#include "test_tls.hpp"

namespace cv::testsvc {
namespace {

RecordedRequest recorded(const httplib::Request& req, const std::string& path,
                         const std::string& query, bool has_query) {
  RecordedRequest r;
  r.method = req.method;
  r.path = path;
  r.query = query;
  r.has_query = has_query;
  for (const auto& [k, v] : req.headers)
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
      r.headers.emplace_back(k, v);
  r.body = req.body;
  return r;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : "; ") + t;
  return out;
}

// Bytes handed to the socket per call of a content provider.
constexpr size_t kProviderSlice = 1 << 20;

// The body, then the repeated piece up to its bytes, then the tail, made as they go out.
void write_repeated(const Reply& reply, httplib::Response& res, const Delivery& delivery) {
  auto head = std::make_shared<const std::string>(reply.body);
  auto repeat = std::make_shared<std::string>();
  // Many repetitions to a slice, so that a short piece does not cost a write each.
  while (repeat->size() < kProviderSlice / 4) *repeat += delivery.repeat;
  auto tail = std::make_shared<const std::string>(delivery.tail);
  const size_t repeat_bytes = delivery.repeat_bytes;
  auto repeated = std::make_shared<size_t>(0);
  res.set_chunked_content_provider(reply.content_type, [head, repeat, tail, repeat_bytes, repeated](
                                                           size_t offset, httplib::DataSink& sink) {
    if (offset < head->size()) return sink.write(head->data() + offset, head->size() - offset);
    if (*repeated < repeat_bytes) {
      const size_t n = std::min(repeat->size(), repeat_bytes - *repeated);
      *repeated += n;
      return sink.write(repeat->data(), n);
    }
    if (!tail->empty() && !sink.write(tail->data(), tail->size())) return false;
    sink.done();
    return true;
  });
}

// Writes the reply; with a cut, the full Content-Length is announced and the connection closes
// after the first bytes; without a length, the body goes chunked; with a hold after some bytes,
// the sending waits there for the hold to return. A shared body is streamed from the store's
// own bytes; a repeated piece goes out as write_repeated makes it.
void write_reply(const Reply& reply, httplib::Response& res, const Delivery& delivery) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (!delivery.repeat.empty()) return write_repeated(reply, res, delivery);
  const size_t stored = reply.shared_body ? reply.shared_body->size() : reply.body.size();
  const size_t from = std::min(reply.shared_offset, stored);
  const size_t size = std::min(reply.shared_length.value_or(stored - from), stored - from);
  const bool cut = delivery.cut_after && *delivery.cut_after < size;
  const bool no_length = delivery.no_length || reply.chunked;
  const bool held = delivery.hold && delivery.hold_after && *delivery.hold_after < size;
  if (!cut && !no_length && !held && (!reply.shared_body || size == 0)) {
    if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
    return;
  }
  auto body =
      reply.shared_body ? reply.shared_body : std::make_shared<const std::string>(reply.body);
  const size_t keep = cut ? *delivery.cut_after : size;
  const char* bytes = body->data() + from;
  // The bytes to send from `offset` on in one piece: up to the hold, which runs once when the
  // sending reaches it.
  auto hold = held ? std::make_shared<std::function<void()>>(delivery.hold) : nullptr;
  const size_t hold_at = held ? *delivery.hold_after : 0;
  auto piece = [hold, hold_at, keep](size_t offset, size_t length) {
    if (hold && offset == hold_at) {
      (*hold)();
      *hold = nullptr;
    }
    const size_t end = hold && *hold && offset < hold_at ? std::min(keep, hold_at) : keep;
    return std::min({length, end - offset, kProviderSlice});
  };
  if (no_length) {
    res.set_chunked_content_provider(
        reply.content_type,
        [body, bytes, size, keep, piece](size_t offset, httplib::DataSink& sink) {
          if (offset >= keep) {
            if (keep < size) return false;  // a cut: closes the connection
            sink.done();
            return true;
          }
          return sink.write(bytes + offset, piece(offset, keep - offset));
        });
    return;
  }
  res.set_content_provider(
      size, reply.content_type,
      [body, bytes, keep, piece](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= keep) return false;  // closes the connection
        return sink.write(bytes + offset, piece(offset, length));
      });
}

}  // namespace

TestService::TestService() {
  add_file_routes(router_);
  add_login_routes(router_);
  add_account_routes(router_);
  add_pin_routes(router_);
  add_trash_routes(router_);
  add_transfer_routes(router_);
  add_preview_routes(router_);
  add_media_routes(router_);
}

TestService::~TestService() {
  stop();
  if (!tls_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tls_dir_, ec);
  }
}

Status TestService::start(const ServiceOptions& options) {
  if (server_) return fail("the test service runs already");
  // A client that drops a TLS connection while the service writes must not end the process.
  static const bool sigpipe_ignored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;
  if (options.https) {
    tls_ = options.tls;
    if (tls_.cert_path.empty()) {
      std::string dir = (std::filesystem::temp_directory_path() / "cv-testservice-XXXXXX").string();
      if (!mkdtemp(dir.data())) return fail("cannot make a folder for the TLS files");
      tls_dir_ = dir;
      tls_ = test::make_test_tls(dir, "service");
      if (tls_.cert_path.empty()) return fail("cannot make the TLS files");
    }
    auto ssl = std::make_unique<httplib::SSLServer>(tls_.cert_path.c_str(), tls_.key_path.c_str());
    if (!ssl->is_valid()) return fail("cannot load the TLS certificate");
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_max_count(1000);
  server_->set_tcp_nodelay(true);  // a reply's head and body go out at once, not 40 ms apart
  // Multipart bodies are read as plain bytes and parsed in one pass (multipart_body.hpp); the
  // request objects are the server's own, handed on as const.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    defer_multipart_parsing(const_cast<httplib::Request&>(req));
    // Routes that serve byte ranges answer them themselves; the server must not cut again.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    parse_deferred_multipart(const_cast<httplib::Request&>(req));
    handle(req, res);
  };
  server_->Post("/api/upload(-chunk|-finalize)?",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& read) {
                  auto& own = const_cast<httplib::Request&>(req);
                  read_whole_body(own, read);
                  parse_deferred_multipart(own);
                  handle(own, res);
                });
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  if (options.port == 0) {
    port_ = server_->bind_to_any_port(options.host);
  } else {
    port_ = server_->bind_to_port(options.host, options.port) ? options.port : -1;
  }
  if (port_ <= 0) {
    server_.reset();
    return fail("cannot listen on " + options.host + ":" + std::to_string(options.port));
  }
  base_url_ = std::string(options.https ? "https" : "http") + "://" + options.host + ":" +
              std::to_string(port_);
  {
    std::scoped_lock lock(stop_mu_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server whose loop has begun.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ok_status();
}

void TestService::stop() {
  if (!server_) return;
  {
    std::scoped_lock lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void TestService::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(stop_mu_);
  stop_cv_.wait_for(lock, delay, [&] { return stopping_; });
}

void TestService::handle(const httplib::Request& req, httplib::Response& res) {
  const size_t q = req.target.find('?');
  const std::string path = req.target.substr(0, q);
  const std::string raw_query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  const size_t index = log_.record(recorded(req, path, raw_query, q != std::string::npos));

  Delivery delivery;
  Reply reply;
  try {
    reply = answer(req, req.method, path, raw_query, delivery);
  } catch (const std::exception& e) {
    log_.add_violation(
        {req.method, req.target, std::string("the test service failed: ") + e.what()});
    reply = error_reply(500, std::string("test service: ") + e.what());
  }
  write_reply(reply, res, delivery);
  encode_reply(req, res);
  log_.set_status(index, reply.status);
}

Reply TestService::answer(const httplib::Request& req, const std::string& method,
                          const std::string& path, const std::string& raw_query,
                          Delivery& delivery) {
  bool path_known = false;
  const Route* route = router_.find(method == "HEAD" ? "GET" : method, path, path_known);
  const bool credential = needs_credential(path);

  std::vector<std::string> breaches = check_query(raw_query);
  if (route) {
    for (auto& b : check_body(route->body, req)) breaches.push_back(std::move(b));
    for (auto& b : check_required_query(*route, req)) breaches.push_back(std::move(b));
  }
  AuthCheck auth;
  if (credential) {
    auth = authenticate(store_, req);
    for (auto& b : auth.violations) breaches.push_back(std::move(b));
  }
  if (!breaches.empty()) {
    for (const auto& b : breaches) log_.add_violation({method, req.target, b});
    return error_reply(400, "test service: " + joined(breaches));
  }
  if (credential && auth.account_id.empty()) return error_reply(401, auth.error);

  auto form_part = [&req](const std::string& name) -> std::optional<std::string> {
    if (!req.has_file(name)) return std::nullopt;
    return req.get_file_value(name).content;
  };
  if (auto fault = faults_.take(method, path, form_part)) {
    if (fault->redirect_to)
      return Reply{fault->redirect_status, {}, {}, {{"Location", *fault->redirect_to}}};
    if (fault->delay.count() > 0) wait(fault->delay);
    if (fault->hold && !fault->hold_after) fault->hold();
    delivery = {fault->cut_after, fault->no_length,  fault->repeat, fault->repeat_bytes,
                fault->tail,      fault->hold_after, fault->hold};
    if (fault->status)
      return Reply{*fault->status, fault->body, fault->content_type, fault->headers};
  }

  if (!route)
    return error_reply(path_known ? 405 : 404,
                       path_known ? "許可されていないメソッドです" : "見つかりません");
  Call call{req, store_, auth.account_id, json()};
  if (route->body == BodyKind::Json) call.body = parse_json(req.body);
  return route->handler(call);
}

}  // namespace cv::testsvc
