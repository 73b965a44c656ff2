// Reading the members of a request's JSON body.
#pragma once

#include <string>

#include "util/json.hpp"

namespace cv::testsvc {

// The member when it is a text, else nothing.
inline const std::string* text_field(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace cv::testsvc
