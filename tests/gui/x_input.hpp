// What GUI tests do to the X display from outside the window: move the pointer and its button
// (XTest through xdotool), drag from the drag-source program onto the window, and keep a
// screenshot of the window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gui/shell_session.hpp"
#include "support/child_process.hpp"

namespace cv::test {

// Moves the pointer and its button by XTest (xdotool) while the loop turns.
inline void pointer(std::vector<std::string> steps) {
  steps.insert(steps.begin(), "xdotool");
  ChildProcess tool(std::move(steps));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(spin_until([&] { return tool.wait(0).has_value(); }, 30));
}

// Clicks the middle of a page element with the real pointer (button 1, or 3 for a right
// click); the window sits at the screen's origin, so page and screen coordinates agree.
inline void click_element(gtk::GtkShell& shell, const std::string& selector,
                          const std::string& button = "1") {
  const json box = rect_of(shell, selector);
  ASSERT_TRUE(box.is_object()) << "no element " << selector;
  pointer({"mousemove", std::to_string(box["x"].get<int>() + box["w"].get<int>() / 2),
           std::to_string(box["y"].get<int>() + box["h"].get<int>() / 2), "click", button});
}

// Starts a drag in the drag source's window (started at 1300, 50) and brings it over the
// window at (500, 400), each step waiting for what it must cause, so that a slow machine only
// makes it slower. The caller waits for the page's enter and ends the drag.
inline void drag_into_window(ChildProcess& source) {
  ASSERT_EQ(source.read_line(20000).value_or(""), "ready");
  pointer({"mousemove", "1400", "150", "mousedown", "1", "sleep", "0.2", "mousemove", "1390", "155",
           "sleep", "0.2", "mousemove", "1370", "160"});
  ASSERT_EQ(source.read_line(20000).value_or(""), "begin");
  pointer({"mousemove", "900", "300", "sleep", "0.2", "mousemove", "500", "400"});
}

// Screenshot of the window "CINDERVALE" into the artifacts; answers its size in bytes.
inline uintmax_t screenshot(const std::string& name) {
  auto found = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^CINDERVALE$"}, 30);
  if (found.exit_code != 0) return 0;
  const std::string id = found.output.substr(0, found.output.find('\n'));
  std::filesystem::create_directories(CV_ARTIFACT_DIR);
  const std::string file = std::string(CV_ARTIFACT_DIR) + "/" + name + ".png";
  if (run_tool({"import", "-window", id, file}).exit_code != 0) return 0;
  return std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
}

}  // namespace cv::test
