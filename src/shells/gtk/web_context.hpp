// The web engine's context for the shell's windows: its data folders under the application
// identifier, and the page's own scheme.
#pragma once

#include <memory>

#include "shells/gtk/gobject_ptr.hpp"

namespace cv {
struct AppContext;
}

namespace cv::gtk {

// The page's storage (local storage included) persists in $XDG_DATA_HOME/<identifier>/webview
// and the engine's caches go to $XDG_CACHE_HOME/<identifier>/webview.
GObjectPtr<WebKitWebContext> make_web_context(std::shared_ptr<const AppContext> context);

}  // namespace cv::gtk
