// What the service makes of a stored file's name: its extension, and whether "/api/view"
// answers the file's text ({"text": ...}) or its bytes.
#pragma once

#include <string_view>

namespace cv::testsvc {

// The text after the last "." of the path's last "/"-separated name; "" for a name without a
// ".", or whose last "." begins it (".bashrc").
std::string_view file_extension(std::string_view path);

// Whether "/api/view" answers the file at `path` as text: plain text and documents in markup,
// data and configuration files, scripts and source code, known by their extension in any ASCII
// case.
bool viewed_as_text(std::string_view path);

}  // namespace cv::testsvc
