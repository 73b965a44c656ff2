#include "previews/cache_key.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "util/fnv1a.hpp"

namespace cv::previews {
namespace {

constexpr std::array<std::string_view, 28> kTextKinds = {
    "c",   "h",    "md",   "js",   "ts",   "py",   "rs",   "sh",      "txt", "log",
    "csv", "yml",  "xml",  "htm",  "css",  "ini",  "cfg",  "ps1",     "bat", "sql",
    "cpp", "json", "yaml", "html", "toml", "conf", "java", "markdown"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool kept_in_copy_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string cache_key(std::string_view remote_path, std::string_view stamp) {
  uint64_t hash = fnv1a64_update(fnv1a64(remote_path), "|");
  hash = fnv1a64_update(hash, stamp);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string_view remote_extension(std::string_view remote_path) {
  const size_t slash = remote_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string copy_extension(std::string_view remote_path) {
  std::string kept;
  for (char c : remote_extension(remote_path))
    if (kept_in_copy_name(c)) kept.push_back(c);
  return kept;
}

bool is_text_kind(std::string_view extension) {
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return std::find(kTextKinds.begin(), kTextKinds.end(), lower) != kTextKinds.end();
}

}  // namespace cv::previews
