// The script that gives the page its bridge to the core, injected by both shells before the
// page's own script runs. The page sees one object, window.__CINDERVALE__:
//   invoke(cmd, args) -> Promise   a command of the core, or a shell command "plugin:<name>|<cmd>";
//                                  resolves with the answer, rejects with the error text
//   listen(event, handler) -> fn   handler(payload) for every event of that name; fn unlistens
//   shell                           which shell serves the page: "gtk" or "headless"
// A shell supplies the transport: `send(cmd, argsText)` answering a Promise of the answer's
// JSON text (rejecting with the error text), and calls __CINDERVALE__.__emit(event, payload).
#pragma once

#include <string>
#include <string_view>

namespace cv {

// The bridge script with the shell's name and its transport function (a JS expression that
// evaluates to a function (cmd, argsText) => Promise<answerText>).
std::string page_bridge_script(std::string_view shell_name, std::string_view transport_js);

// The script that delivers one event to the page: payload_json is compact JSON text.
std::string page_event_script(std::string_view event, std::string_view payload_json);

}  // namespace cv
