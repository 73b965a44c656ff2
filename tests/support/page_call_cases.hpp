// Page calls and the answers that both shells give them alike, through the one page-call
// router: commands of the core, shell commands permitted, refused or not served, and names
// that are neither. Run against the development host and against the desktop window.
#pragma once

#include <vector>

#include "util/json.hpp"

namespace cv::test {

struct PageCallCase {
  const char* cmd;
  json args;
  json expected;  // {"ok": answer} or {"err": error text}
};

inline std::vector<PageCallCase> page_call_cases() {
  const json none = json::object();
  return {
      // Names that are not commands: the shell's own not-found text, case matters.
      {"List", none, {{"err", "Command List not found"}}},
      {"", none, {{"err", "Command  not found"}}},
      {"list ", none, {{"err", "Command list  not found"}}},
      {"plugin", none, {{"err", "Command plugin not found"}}},
      // A command of the core, its arguments taken before the body runs.
      {"list",
       none,
       {{"err", "invalid args `path` for command `list`: command list missing required key path"}}},
      // Shell commands outside the permission list, served or not.
      {"plugin:window|set_size", {{"width", 10}}, {{"err", "plugin:window|set_size not allowed"}}},
      {"plugin:window|set_position", none, {{"err", "plugin:window|set_position not allowed"}}},
      {"plugin:window|create", none, {{"err", "plugin:window|create not allowed"}}},
      {"plugin:list", none, {{"err", "plugin:list not allowed"}}},
      {"plugin:", none, {{"err", "plugin: not allowed"}}},
      {"plugin:App|name", none, {{"err", "plugin:App|name not allowed"}}},
      // Permitted, and served by both shells.
      {"plugin:window|is_maximized", none, {{"ok", false}}},
      {"plugin:window|is_maximized", {{"label", "main"}}, {{"ok", false}}},
      {"plugin:window|is_maximized", {{"label", "other"}}, {{"err", "window not found"}}},
      {"plugin:window|is_minimized", none, {{"ok", false}}},
      {"plugin:window|is_visible", none, {{"ok", true}}},
      {"plugin:window|title", none, {{"ok", "CINDERVALE"}}},
      {"plugin:window|inner_size", none, {{"ok", {{"width", 1180}, {"height", 760}}}}},
      {"plugin:window|scale_factor", none, {{"ok", 1.0}}},
      {"plugin:window|start_dragging", none, {{"ok", nullptr}}},  // no button held: nothing
      {"plugin:app|name", none, {{"ok", "CINDERVALE"}}},
      {"plugin:app|name", {{"label", "other"}}, {{"err", "window not found"}}},
      {"plugin:app|version", "not an object", {{"ok", "0.3.0"}}},
      {"plugin:app|identifier", none, {{"ok", "jp.qelt.tolvane.desktop"}}},
      // Permitted, not served.
      {"plugin:menu|new", none, {{"err", "plugin:menu|new は未対応です"}}},
      {"plugin:tray|new", none, {{"err", "plugin:tray|new は未対応です"}}},
  };
}

}  // namespace cv::test
