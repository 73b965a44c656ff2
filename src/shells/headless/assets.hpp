// The asset addresses of the development host: GET /asset/<encoded absolute path>?token=<token>
// serves a local file of the asset scope, as the desktop window's asset scheme does. They are
// served on a port of their own with a token of their own: a file shown in the page has another
// origin than the page, and its address never carries the page's token.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "shell/page_bridge.hpp"
#include "shell/page_policy.hpp"
#include "shells/headless/loopback_http.hpp"

namespace cv::headless {

inline constexpr std::string_view kAssetPath = "/asset";

class AssetServer {
 public:
  AssetServer(std::string identifier, std::string token);
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // Binds 127.0.0.1 on a free port and serves on a thread of its own: the port, or -1.
  int start();
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:<port>/asset?token=<token>", the line the host prints for tests.
  std::string address() const;

  // The bridge's form of the addresses: "http://127.0.0.1:<port>/asset" and "?token=" with the
  // asset token when `with_token` (a document asked for with the page's token), else with the
  // one kept from an earlier load of the tab.
  shell::BridgeAssetAddress bridge_address(bool with_token) const;
  // The policy sources that admit these addresses, and only them, for images and frames.
  shell::PolicySources policy_sources() const;

 private:
  std::string identifier_;
  std::string token_;
  LoopbackServer server_;
  int port_ = -1;
};

// Answers one request under kAssetPath: 403 without the token, 404 outside the scope of
// `identifier` (and for the key file), else the file or the range asked for, typed by its
// extension with nosniff.
void serve_asset_request(std::string_view identifier, bool authorized, const httplib::Request& req,
                         httplib::Response& res);

// Whether `res` is the HTTP library's own 416 for an asset address: the library answers so,
// before any handler runs, a Range header it cannot parse itself ("bytes=5", "BYTES=0-1",
// "bytes=9-2"). The asset route decides on those too, from the error handler.
bool is_library_range_refusal(const httplib::Request& req, const httplib::Response& res);

}  // namespace cv::headless
