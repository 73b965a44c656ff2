// The asset scheme of the web view: asset://localhost/<encoded absolute path> answers a local
// file of the asset scope (the cache folders, the local data folder, the temporary and the
// download folders), with byte ranges, a fixed type and nosniff; anything else is 404.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace cv::gtk {

// "asset://localhost": the page appends the encoded path.
std::string asset_address_base();

// Whether an address is one of the scheme's (a frame of the page may show it).
bool is_asset_address(const char* uri);

// Registers the scheme on the web context before the first load, secure like the page's own,
// so that the page's images and frames may load it.
void register_asset_scheme(WebKitWebContext* web_context, std::string identifier);

}  // namespace cv::gtk
