// The headless window "main": it has no pixels, only the flags the page's title bar changes and
// reads. A close and a change of the maximized flag go to the shell, which reports them as the
// GTK shell does.
#pragma once

#include <functional>

#include "shells/headless/shell_commands.hpp"

namespace cv::headless {

class WindowState final : public WindowHost {
 public:
  struct Events {
    std::function<void()> close_requested;
    std::function<void(bool maximized)> maximized_changed;
  };

  explicit WindowState(Events events) : events_(std::move(events)) {}

  void close_window() override { events_.close_requested(); }
  void set_visible(bool v) override { visible_ = v; }
  bool visible() const override { return visible_; }
  void set_maximized(bool m) override {
    maximized_ = m;
    events_.maximized_changed(m);
  }
  bool maximized() const override { return maximized_; }

 private:
  Events events_;
  bool visible_ = true;
  bool maximized_ = false;
};

}  // namespace cv::headless
