#include "file_kinds.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace cv::testsvc {
namespace {

// The extensions whose files the service previews as text, in ASCII lower case.
constexpr std::string_view kTextExtensions[] = {
    // plain text, logs and documents in markup
    "txt", "log", "md", "markdown", "htm", "html", "xml", "css", "csv",
    // data and configuration
    "json", "yml", "yaml", "toml", "ini", "cfg", "conf", "sql",
    // scripts and source code
    "sh", "bat", "ps1", "py", "js", "ts", "rs", "c", "h", "cpp", "java"};

}  // namespace

std::string_view file_extension(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool viewed_as_text(std::string_view path) {
  std::string extension(file_extension(path));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return std::find(std::begin(kTextExtensions), std::end(kTextExtensions), extension) !=
         std::end(kTextExtensions);
}

}  // namespace cv::testsvc
