/*
 * Loads an image file through gdk-pixbuf and copies its pixels into a tightly packed straight RGBA
 * buffer. Any load failure, a failed alpha conversion, or a sample depth other than 8 bits gives
 * nullopt.
 */
#include "support/png_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "os/glib_ptr.hpp"
#include "util/c_handle.hpp"

namespace cv::test {

using PixbufPtr = c_handle<GdkPixbuf, g_object_unref>;

std::optional<RgbaImage> read_image(const std::filesystem::path& file) {
  GError* raw = nullptr;
  PixbufPtr loaded(gdk_pixbuf_new_from_file(file.c_str(), &raw));
  // Wrapped at once so the loader's error is released on every return below.
  os::GErrorPtr error(raw);
  if (!loaded) return std::nullopt;
  // An image without alpha becomes opaque RGBA.
  PixbufPtr pixbuf(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) return std::nullopt;
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(pixbuf.get());
  image.height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  const size_t row = static_cast<size_t>(image.width) * 4;
  image.rgba.resize(row * image.height);
  // Rows are copied one by one because the pixbuf's stride may exceed width × 4; for example,
  // width 3 gives 12 bytes per row while the stride may be larger.
  for (int y = 0; y < image.height; ++y)
    std::copy_n(pixels + static_cast<size_t>(y) * stride, row,
                image.rgba.begin() + static_cast<std::ptrdiff_t>(y * row));
  return image;
}

}  // namespace cv::test
