// The standard reason phrases of HTTP status codes: the one table of the program.
#pragma once

#include <optional>
#include <string_view>

namespace cv {

// The registry's phrase for the code ("Partial Content"); none for a code without one.
std::optional<std::string_view> standard_reason_phrase(long status);

}  // namespace cv
