// Names of cached copies: the key of a remote path and stamp, the extension of a remote name,
// and the kinds whose preview the service answers as text.
#pragma once

#include <string>
#include <string_view>

namespace cv::previews {

// The FNV-1a 64-bit hash of the path's UTF-8 bytes, "|" and the stamp, as 16 lower-case
// hexadecimal digits.
std::string cache_key(std::string_view remote_path, std::string_view stamp);
// Whether the text is such a key.
bool is_cache_key(std::string_view text);

// The text after the last "." of the last "/"-separated component, when that "." is not the
// component's first character; "" otherwise (also for "a.", whose extension is empty).
std::string_view remote_extension(std::string_view remote_path);

// The extension as it goes into a copy's name: as written, less what is unsafe in a file name
// (the separators "/" and "\", a dot, control characters, NUL, ill-formed UTF-8), so no name
// the service sends can add a folder, a control character or a second extension.
std::string copy_extension(std::string_view remote_path);

// Whether the extension, in ASCII lower case, is one whose preview the service answers as text.
bool is_text_kind(std::string_view extension);

}  // namespace cv::previews
