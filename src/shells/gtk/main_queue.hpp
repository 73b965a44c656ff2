// Hands work to the GTK main loop from any thread. The function always runs later, from the
// loop, never inside the caller, so a caller on the main thread sees no re-entrance.
#pragma once

#include <functional>

namespace cv::gtk {

void post_main(std::function<void()> fn);

}  // namespace cv::gtk
