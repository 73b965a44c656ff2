// The window's pixels for GUI tests: its screenshot read back, the colour at a point, how many
// pixels of a region are near a colour, and a PNG of one colour to show.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <string>

#include "gui/x_input.hpp"
#include "shells/gtk/gobject_ptr.hpp"
#include "util/json.hpp"

namespace cv::test {

// The window's pixels, through a screenshot kept in the artifacts.
inline gtk::GObjectPtr<GdkPixbuf> window_pixels(const std::string& name) {
  if (screenshot(name) == 0) return {};
  const std::string file = std::string(CV_ARTIFACT_DIR) + "/" + name + ".png";
  return gtk::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
}

// The colour at (x, y) as 0xRRGGBB.
inline guint32 pixel_at(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                    x * gdk_pixbuf_get_n_channels(pixbuf);
  return (guint32{p[0]} << 16) | (guint32{p[1]} << 8) | p[2];
}

// Pixels inside `rect` ({x, y, w, h} in window pixels) within 24 of `rgb` in every channel.
inline int count_near(GdkPixbuf* pixbuf, const json& rect, guint32 rgb) {
  const int x0 = std::max(0, rect.value("x", 0));
  const int y0 = std::max(0, rect.value("y", 0));
  const int x1 = std::min(gdk_pixbuf_get_width(pixbuf), x0 + rect.value("w", 0));
  const int y1 = std::min(gdk_pixbuf_get_height(pixbuf), y0 + rect.value("h", 0));
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const guint32 c = pixel_at(pixbuf, x, y);
      bool near = true;
      for (int shift : {0, 8, 16})
        near = near && std::abs(int((c >> shift) & 0xff) - int((rgb >> shift) & 0xff)) <= 24;
      n += near;
    }
  return n;
}

// The bytes of a PNG of one colour, magenta.
inline std::string magenta_png(int width, int height) {
  auto pixbuf = gtk::GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  gdk_pixbuf_fill(pixbuf.get(), 0xff00ffff);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) return {};
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace cv::test
