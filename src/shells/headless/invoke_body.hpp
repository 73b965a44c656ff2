// The body of a call to the development host, {"cmd": name, "args": object}: the command's
// name, and the text of its arguments exactly as sent, so that a command reads them as it
// reads the window's (a key given twice inside them is still seen twice).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv::headless {

struct InvokeBody {
  std::string cmd;
  std::string args_json;  // "{}" when the body names no arguments
};

// Nothing when the text is not one JSON object with a text "cmd", or names "cmd" or "args"
// twice.
std::optional<InvokeBody> read_invoke_body(std::string_view text);

}  // namespace cv::headless
