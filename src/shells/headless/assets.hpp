// The asset addresses of the development host: GET /asset/<encoded absolute path>?token=<token>
// serves a local file of the asset scope, as the desktop window's asset scheme does.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "shell/page_bridge.hpp"
#include "shell/page_policy.hpp"

namespace cv::headless {

inline constexpr std::string_view kAssetPath = "/asset";

// The bridge's form of the addresses: the page's origin, "/asset", and the token as the query.
shell::BridgeAssetAddress asset_address();

// The policy sources that admit these addresses, and only them, for images and frames of the page
// served from 127.0.0.1:<port>.
shell::PolicySources asset_policy_sources(int port);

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
