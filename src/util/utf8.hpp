// UTF-8 checks for outside text (file contents, environment values, paths).
#pragma once

#include <string>
#include <string_view>

namespace cv {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed character that `bytes` starts with, or 0 when it starts with an
// ill-formed one (or is empty).
size_t utf8_character_length(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace cv
