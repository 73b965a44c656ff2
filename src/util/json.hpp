// JSON helpers shared by every module: compact writing that never throws on bad UTF-8, and
// parsing of outside input that never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace cv {

using json = nlohmann::json;                  // free values: keys in ascending byte order
using ordered_json = nlohmann::ordered_json;  // records of a fixed layout

// Compact JSON text; invalid UTF-8 inside texts is replaced by U+FFFD.
template <class J>
std::string compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// One JSON value with white space around it, or a discarded value.
inline json parse_json(std::string_view text) { return json::parse(text, nullptr, false); }

}  // namespace cv
