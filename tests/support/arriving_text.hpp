// A text that arrives a few bytes at a time, as a reply read while it comes: the source of a
// one-pass reading (util/json_pass.hpp), into room that never moves.
#pragma once

#include <string>
#include <string_view>

#include "util/json_pass.hpp"

namespace cv::test {

class ArrivingText : public JsonPassSource {
 public:
  ArrivingText(std::string_view text, size_t piece) : text_(text), piece_(piece) {
    room_.reserve(text.size() + 1);
  }
  std::string_view more(size_t at_least) override {
    while (room_.size() < at_least && room_.size() < text_.size())
      room_.append(text_.substr(room_.size(), piece_));
    return room_;
  }

 private:
  std::string_view text_;
  size_t piece_;
  std::string room_;
};

}  // namespace cv::test
