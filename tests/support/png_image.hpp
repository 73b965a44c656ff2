// The pixels of a picture file, for tests that look at icons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace cv::test {

// Straight (not premultiplied) RGBA pixels, row by row without padding.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A PNG (or another format the image loader knows) as RGBA; nothing when it cannot be read.
std::optional<RgbaImage> read_image(const std::filesystem::path& file);

}  // namespace cv::test
