// Private servers for one GUI test. An X display: Xvfb on a free display number (it reports the
// number itself, so parallel tests never collide), with DISPLAY pointing at it, and what WebKit
// needs under Xvfb; a private session bus; and the two together.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/child_process.hpp"

namespace cv::test {

class XvfbDisplay {
 public:
  XvfbDisplay()
      : server_({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                 "-noreset"}) {
    // GTK keeps the first display it opened for the life of the process.
    static bool used = false;
    if (std::exchange(used, true)) {
      ADD_FAILURE() << "one GUI test per process: run them through ctest, or one at a time with "
                       "--gtest_filter";
      return;
    }
    if (server_.report().empty()) return;
    display_ = ":" + server_.report();
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    // WebKit's sandbox cannot run as root.
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  }

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  ReportingServer server_;
  std::string display_;
};

// A private session bus for one test, with DBUS_SESSION_BUS_ADDRESS pointing at it.
class PrivateSessionBus {
 public:
  PrivateSessionBus()
      : server_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}) {
    if (!server_.report().empty())
      ::setenv("DBUS_SESSION_BUS_ADDRESS", server_.report().c_str(), 1);
  }
  bool ok() const { return !server_.report().empty(); }
  const std::string& address() const { return server_.report(); }

 private:
  ReportingServer server_;
};

// The desktop a window of the program runs on: an X display and a session bus of its own.
class XvfbDesktop {
 public:
  bool ok() const { return display_.ok() && bus_.ok(); }

 private:
  XvfbDisplay display_;
  PrivateSessionBus bus_;
};

}  // namespace cv::test
