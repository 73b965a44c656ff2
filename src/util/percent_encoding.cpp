/*
 * Encodes each byte outside the kept bytes of a set as a percent escape, and decodes such escapes
 * back. It works on bytes, with no notion of characters. Encoding asks kept() about each byte and
 * otherwise writes two hexadecimal digits. Decoding reads escapes through hex_value, and the
 * LoneEscape choice decides what a stray percent sign means.
 */
#include "util/percent_encoding.hpp"

namespace cv {
namespace {

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool kept(unsigned char c, PercentSet set) {
  if (is_alnum(c) || c == '-' || c == '.' || c == '_') return true;
  switch (set) {
    case PercentSet::Unreserved:
      return c == '~';
    case PercentSet::Path:
      return c == '~' || c == '/';
    case PercentSet::Form:
      return c == '*';
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view text, PercentSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Every byte may become three, so this one reserve covers the whole text.
  out.reserve(out.size() + text.size() * 3);
  for (unsigned char c : text) {
    if (kept(c, set)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && set == PercentSet::Form) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble first, then the low one: a space outside the Form set, byte 0x20, comes out as
      // "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::optional<std::string> percent_decoded(std::string_view text, LoneEscape lone) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // The bound i + 2 < size keeps both digit reads inside the text, so "%4" at the end is a
      // lone escape; a negative hi also keeps lo from reading.
      const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
      if (lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      // With Kept the percent sign falls through and is copied, and the bytes after it are read as
      // ordinary ones, so "%zz" stays "%zz".
      if (lone == LoneEscape::Refused) return std::nullopt;
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

}  // namespace cv
