// The script that gives the page its bridge to the core, injected by both shells before the
// page's own script runs. The page sees one object, window.__CINDERVALE__:
//   invoke(cmd, args) -> Promise   a command of the core, or a shell command "plugin:<name>|<cmd>";
//                                  resolves with the answer, rejects with the error text
//   listen(event, handler) -> fn   handler(payload) for every event of that name; fn unlistens
//   shell                           which shell serves the page: "gtk" or "headless"
//   assetBase, assetQuery           a local file's address is assetBase, its encoded absolute
//                                   path and assetQuery (absent where a shell needs none)
// A shell supplies the transport: `send(cmd, argsText)` answering a Promise of the answer's
// value, parsed from its JSON (rejecting with the error text), and calls
// __CINDERVALE__.__emit(event, payload).
#pragma once

#include <string>
#include <string_view>

namespace cv::shell {

// How the page forms the addresses of local files: JS expressions for assetBase and, unless
// empty, assetQuery.
struct BridgeAssetAddress {
  std::string base_js;
  std::string query_js;
};

// The bridge script with the shell's name, its transport function (a JS expression that
// evaluates to a function (cmd, argsText) => Promise<answer value>) and its asset address form.
std::string page_bridge_script(std::string_view shell_name, std::string_view transport_js,
                               const BridgeAssetAddress& asset);

// The script that delivers one event to the page: payload_json is compact JSON text.
std::string page_event_script(std::string_view event, std::string_view payload_json);

}  // namespace cv::shell
