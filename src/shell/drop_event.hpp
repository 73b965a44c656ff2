// The page's event of files and folders dragged onto the window ("window-drag-drop"):
// {type: "enter"|"over"|"leave"|"drop", paths: [...], position: {x, y}}, with the paths on enter
// and drop only and no position on leave.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace cv::shell {

inline constexpr const char* kDropEventName = "window-drag-drop";

enum class DropStage { Enter, Over, Leave, Drop };

struct DropPoint {
  double x = 0;
  double y = 0;
};

struct DropEvent {
  DropStage stage = DropStage::Over;
  std::vector<std::string> paths;  // kept on enter and drop only
  DropPoint position;              // left out on leave
};

JsonText drop_event_payload(const DropEvent& event);

// An event as a test describes it in JSON, in the payload's own form; paths must be absolute.
Result<DropEvent> parse_drop_event(const json& body);

}  // namespace cv::shell
