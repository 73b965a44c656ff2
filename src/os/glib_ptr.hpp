// RAII owners for GLib's own handles (strings, errors, variants, URIs, byte buffers, main loops),
// shared by every layer that calls GLib or GIO.
#pragma once

#include <glib.h>

#include "util/c_handle.hpp"

namespace cv::os {

using GCharPtr = c_handle<char, g_free>;
using GErrorPtr = c_handle<GError, g_error_free>;
using GVariantPtr = c_handle<GVariant, g_variant_unref>;
using GUriPtr = c_handle<GUri, g_uri_unref>;
using GBytesPtr = c_handle<GBytes, g_bytes_unref>;
using GMainLoopPtr = c_handle<GMainLoop, g_main_loop_unref>;

}  // namespace cv::os
