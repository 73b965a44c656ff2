// JSON helpers shared by every module: compact writing that never throws on bad UTF-8, and
// parsing of outside input that never throws and is bounded in depth (json_parse.hpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/json_parse.hpp"

namespace cv {

// NOLINTBEGIN(readability-identifier-naming): the names nlohmann's documentation and ours use
using json = nlohmann::json;                  // free values: keys in ascending byte order
using ordered_json = nlohmann::ordered_json;  // records of a fixed layout
// NOLINTEND(readability-identifier-naming)

// Compact JSON text; invalid UTF-8 inside texts is replaced by U+FFFD.
template <class J>
std::string compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace cv
