#include "previews/cache_key.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "util/ascii.hpp"
#include "util/fnv1a.hpp"
#include "util/utf8.hpp"

namespace cv::previews {
namespace {

constexpr std::array<std::string_view, 28> kTextKinds = {
    "c",   "h",    "md",   "js",   "ts",   "py",   "rs",   "sh",      "txt", "log",
    "csv", "yml",  "xml",  "htm",  "css",  "ini",  "cfg",  "ps1",     "bat", "sql",
    "cpp", "json", "yaml", "html", "toml", "conf", "java", "markdown"};

// What cannot stand in a copy's name: a separator of either platform, a dot (the extension
// is the text after the last one), and the C0 controls (NUL included) and DEL.
bool unsafe_in_copy_name(char c) {
  return c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// The C1 controls, U+0080 to U+009F, are "\xC2\x80" to "\xC2\x9F" in UTF-8.
bool is_c1_control(std::string_view character) {
  return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xc2 &&
         static_cast<unsigned char>(character[1]) <= 0x9f;
}

}  // namespace

std::string cache_key(std::string_view remote_path, std::string_view stamp) {
  uint64_t hash = fnv1a64_update(fnv1a64(remote_path), "|");
  hash = fnv1a64_update(hash, stamp);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool is_cache_key(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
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
  std::string_view rest = remote_extension(remote_path);
  while (!rest.empty()) {
    const size_t length = utf8_character_length(rest);
    if (length == 0) {  // an ill-formed byte could not be named back to the page
      rest.remove_prefix(1);
      continue;
    }
    const std::string_view character = rest.substr(0, length);
    rest.remove_prefix(length);
    if (length == 1 ? unsafe_in_copy_name(character[0]) : is_c1_control(character)) continue;
    kept += character;
  }
  return kept;
}

bool is_text_kind(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  return std::find(kTextKinds.begin(), kTextKinds.end(), lower) != kTextKinds.end();
}

}  // namespace cv::previews
