/*
 * Serves the page's local files from a loopback HTTP server on a port chosen at bind time. start
 * installs the checks in order: a Host check before routing that answers 421 for other hosts, the
 * asset route, an error handler that rescues range requests the library refused, and a 404 for
 * every other GET. serve_asset_request turns the shell's asset answer into an HTTP response and
 * streams file bodies in pieces. address, bridge_address and policy_sources build the addresses
 * the page needs from the bound port and the token.
 */
#include "shells/headless/assets.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "shell/asset_scope.hpp"
#include "shells/headless/loopback_http.hpp"
#include "util/http_reason.hpp"
#include "util/json.hpp"

namespace cv::headless {
namespace {

// The largest read per provider call: 64 KiB, or 65536 bytes.
constexpr size_t kPiece = size_t{64} << 10;

}  // namespace

AssetServer::AssetServer(std::string identifier, std::string token)
    : identifier_(std::move(identifier)), token_(std::move(token)) {}

int AssetServer::start() {
  server_.new_task_queue = [] { return new ElasticTaskQueue(); };
  server_.set_tcp_nodelay(true);
  server_.set_pre_routing_handler([this](const httplib::Request& q, httplib::Response& r) {
    // port_ is set by bind_loopback before the listening thread starts, so this check sees the
    // real port.
    if (is_own_host(q.get_header_value("Host"), port_))
      return httplib::Server::HandlerResponse::Unhandled;
    refuse(r, 421);
    return httplib::Server::HandlerResponse::Handled;
  });
  // No body is read here at all.
  server_.set_expect_100_continue_handler([](const httplib::Request&, httplib::Response& r) {
    // Any request that announces a body is turned away with 404 before the body is sent.
    refuse(r, 404);
    return 404;
  });
  auto serve = [this](const httplib::Request& q, httplib::Response& r) {
    // The request is authorized only when its token parameter matches token_; otherwise
    // serve_asset_request answers 403.
    serve_asset_request(identifier_, same_secret(q.get_param_value("token"), token_), q, r);
  };
  server_.Get(std::string(kAssetPath) + "/.*", serve);
  // A Range header that the library cannot parse never reaches the route, nor the admission
  // before it: both run here.
  server_.set_error_handler(httplib::Server::HandlerWithResponse(
      [this, serve](const httplib::Request& q, httplib::Response& r) {
        // Any other error keeps the library's own answer.
        if (!is_library_range_refusal(q, r)) return httplib::Server::HandlerResponse::Unhandled;
        const_cast<httplib::Request&>(q).ranges.clear();  // what the library parsed of it
        if (is_own_host(q.get_header_value("Host"), port_))
          serve(q, r);
        else
          refuse(r, 421);
        return httplib::Server::HandlerResponse::Handled;
      }));
  auto elsewhere = [](const httplib::Request&, httplib::Response& r) { refuse(r, 404); };
  // Registered after the asset route, so it catches only GET paths outside it.
  server_.Get(".*", elsewhere);
  server_.refuse_other_bodies();
  // Port 0 lets the system choose one; if binding fails, start returns -1 and no thread starts.
  port_ = server_.bind_loopback(0);
  if (port_ <= 0) return -1;
  // The server runs on a detached thread for the rest of the process.
  std::thread([this] { server_.listen_after_bind(); }).detach();
  return port_;
}

std::string AssetServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(kAssetPath) + "?token=" + token_;
}

shell::BridgeAssetAddress AssetServer::bridge_address(bool with_token) const {
  const std::string base = "http://127.0.0.1:" + std::to_string(port_) + std::string(kAssetPath);
  // The token goes in as a JSON string literal. With with_token false it is blank, and the
  // expression falls back to the token this tab saved in sessionStorage earlier.
  const std::string given = compact(json(with_token ? token_ : std::string()));
  return {compact(json(base)),
          "(() => { const t = " + given +
              " || sessionStorage.getItem('cv-asset-token') || ''; if (t) "
              "sessionStorage.setItem('cv-asset-token', t); return '?token=' + "
              "encodeURIComponent(t); })()"};
}

shell::PolicySources AssetServer::policy_sources() const {
  const std::string source =
      "http://127.0.0.1:" + std::to_string(port_) + std::string(kAssetPath) + "/";
  // Images and frames may both load from the asset path on this port.
  return {{"img-src", source}, {"frame-src", source}};
}

void serve_asset_request(std::string_view identifier, bool authorized, const httplib::Request& req,
                         httplib::Response& res) {
  // The range is answered here, on every answer; the library must not cut a body once more.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (!authorized) {
    res.status = 403;
    res.set_header("Content-Security-Policy", std::string(shell::kAssetContentSecurityPolicy));
    res.set_header("X-Content-Type-Options", "nosniff");
    return send_as_is(res, "forbidden", "text/plain");
  }
  // The rest of the path after kAssetPath is the encoded file address; one that does not decode
  // gets the shared not-found answer.
  std::string_view encoded = std::string_view(req.path).substr(kAssetPath.size());
  auto path = shell::asset_path_from_address(encoded);
  std::optional<std::string_view> range;
  std::string range_text = req.get_header_value("Range");
  // A Range header that is present but empty still counts as present.
  if (req.has_header("Range")) range = range_text;
  shell::AssetResponse answer =
      path ? shell::serve_asset(shell::asset_scope(identifier), *path, range)
           : shell::serve_asset({}, "/", std::nullopt);  // the not-found answer

  res.status = answer.status;
  // A status with no standard phrase is given Not Found as its reason.
  res.reason = std::string(standard_reason_phrase(answer.status).value_or("Not Found"));
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);  // the policy too
  res.set_header("Cache-Control", "no-store");
  // Answers without a file have no body, except the short text of a 404.
  if (!answer.file) return send_as_is(res, answer.status == 404 ? "not found" : "", answer.mime);
  // An empty file is answered directly, without a content provider.
  if (answer.length == 0) return send_as_is(res, "", answer.mime);

  // Shared, so every copy of the provider keeps the descriptor open until the last copy goes.
  auto file = std::make_shared<os::UniqueFd>(std::move(answer.file));
  const uint64_t start = answer.offset;
  res.set_content_provider(answer.length, answer.mime,
                           [file, start](size_t offset, size_t length, httplib::DataSink& sink) {
                             // At most one piece per call: for 200000 bytes the library calls
                             // again after 65536, from the advanced offset.
                             std::string piece(std::min(length, kPiece), '\0');
                             ssize_t n;
                             do {
                               n = ::pread(file->get(), piece.data(), piece.size(),
                                           static_cast<off_t>(start + offset));
                             } while (n < 0 && errno == EINTR);
                             // A read that returns fewer bytes than asked still writes what came,
                             // and the library asks again for the rest.
                             if (n <= 0)
                               return false;  // the file shrank or failed: the answer ends short
                             return sink.write(piece.data(), static_cast<size_t>(n));
                           });
}

bool is_library_range_refusal(const httplib::Request& req, const httplib::Response& res) {
  // The route's own 416 always names the file's length in Content-Range.
  return res.status == 416 && !res.has_header("Content-Range") &&
         (req.method == "GET" || req.method == "HEAD") &&
         std::string_view(req.path).substr(0, kAssetPath.size() + 1) ==
             std::string(kAssetPath) + "/";
}

}  // namespace cv::headless
