// Trimming of the Unicode White_Space characters at both ends of a UTF-8 text.
#pragma once

#include <string_view>

namespace cv {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without the White_Space characters at its beginning and end. Ill-formed bytes are
// not white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace cv
