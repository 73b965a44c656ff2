// The web view's own context menu: the page draws the menus it wants, so the view shows none of
// its own (no Back, Reload or Inspect that would take the page away), except the editing items
// in a text field.
#pragma once

#include <webkit2/webkit2.h>

namespace cv::gtk {

// Limits every later context menu of the view to cut, copy, paste and select all in editable
// content, and to nothing elsewhere.
void limit_context_menu(WebKitWebView* view);

}  // namespace cv::gtk
