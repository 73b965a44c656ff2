// JSON texts nested to a chosen depth, for the depth bound of the parses of outside JSON.
#pragma once

#include <cstddef>
#include <string>

namespace cv::test {

enum class Shape { Arrays, Objects, Mixed };

// `depth` containers one inside the other around `core`: arrays, objects ({"k": ...}) or both
// in turn, the outermost an array.
inline std::string nested(size_t depth, Shape shape, const std::string& core = "1") {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    bool array = shape == Shape::Arrays || (shape == Shape::Mixed && i % 2 == 0);
    open += array ? "[" : "{\"k\":";
    close.insert(0, array ? "]" : "}");
  }
  return open + core + close;
}

}  // namespace cv::test
