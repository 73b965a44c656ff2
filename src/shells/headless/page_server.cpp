#include "shells/headless/page_server.hpp"

#include "config/page_scripts.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_policy.hpp"
#include "shells/headless/loopback_http.hpp"

namespace cv::headless {
namespace {

// The bridge transport of the headless shell: fetch for calls, an EventSource for events
// (ui/bridge/http_transport.js).
constexpr std::string_view kTransport = page_scripts::http_transport;

}  // namespace

// The document with the bridge inline before the page's own script, then the scripts evaluated
// so far, under the content-security policy of the page plus what this transport needs.
void PageServer::serve_document(const httplib::Request& req, httplib::Response& res,
                                std::string html) const {
  const std::string token = req.get_param_value("token");
  const bool authorized = token_.matches(token);
  // The asset token only in a document asked for with the page's token.
  const std::string bridge_script =
      shell::page_bridge_script("headless", kTransport, assets_.bridge_address(authorized));
  std::string tags = "<script>" + bridge_script + "</script>";
  if (authorized) tags += scripts_.script_tags(token);
  auto head = html.find("<head>");
  if (head != std::string::npos)
    html.insert(head + 6, tags);
  else
    html.insert(0, tags);

  const std::string eval_source =
      "http://127.0.0.1:" + std::to_string(port_) + std::string(kEvalPath);
  shell::PolicySources sources = {{"script-src", shell::script_hash_source(bridge_script)},
                                  {"script-src", eval_source},
                                  {"connect-src", "'self'"}};
  for (auto& source : assets_.policy_sources()) sources.push_back(std::move(source));
  res.set_header("Content-Security-Policy", shell::page_content_security_policy(context_, sources));
  res.set_header("Cache-Control", "no-store");
  send_as_is(res, std::move(html), "text/html; charset=utf-8");
}

void PageServer::serve(const httplib::Request& req, httplib::Response& res) const {
  std::string path = req.path == "/" ? "/index.html" : req.path;
  if (path.rfind(kEvalPath, 0) == 0) {
    if (token_.admits_query(req, res)) scripts_.serve(req, res);
    return;
  }
  const PageAsset* asset = context_.assets.find(path);
  auto bytes = read_asset(context_, path);
  if (!asset || !bytes) {
    res.status = 404;
    send_as_is(res, "not found", "text/plain");
    return;
  }
  if (path == "/index.html") return serve_document(req, res, std::move(*bytes));
  // The files are embedded in Brotli form: sent so to a browser that takes it, else decoded.
  res.set_header("Vary", "Accept-Encoding");
  if (accepts_brotli(req.get_header_value("Accept-Encoding"))) {
    std::string compressed(asset->compressed.begin(), asset->compressed.end());
    return send_as_is(res, std::move(compressed), asset->mime, "br");
  }
  send_as_is(res, std::move(*bytes), asset->mime);
}

}  // namespace cv::headless
