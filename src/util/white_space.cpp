/*
 * Trims Unicode White_Space from both ends of a UTF-8 text. At the front it decodes characters one
 * by one; at the back it finds where the last character starts. decode_at checks only the lead
 * byte's pattern and the continuation bytes. Trimming stops at the first character that does not
 * decode or is not white space.
 */
#include "util/white_space.hpp"

namespace cv {
namespace {

// The code point that a well-formed sequence of `bytes` starting at `pos` encodes, with its
// length; length 0 for an ill-formed start.
struct Decoded {
  char32_t c = 0;
  size_t length = 0;
};

Decoded decode_at(std::string_view bytes, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(pos);
  // Lead patterns 110xxxxx, 1110xxxx and 11110xxx give 2, 3 and 4 bytes; a stray continuation
  // byte, or a byte from 0xF8 up, gives 0.
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || pos + length > bytes.size()) return {};
  // The mask keeps the lead's payload bits: for C2 A0, 0xC2 & 0x1F is 2, and (2 << 6) | 0x20 gives
  // 0xA0, the no-break space.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {};
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  return {c, length};
}

// The start of the last well-formed character of `bytes`, or npos.
size_t last_start(std::string_view bytes) {
  // Steps back over up to three continuation bytes to the first byte that is not one; that byte
  // must start a character ending exactly at the end of the text, else npos stops the trimming.
  for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    size_t pos = bytes.size() - back;
    if ((static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80) continue;
    return decode_at(bytes, pos).length == back ? pos : std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    Decoded d = decode_at(text, 0);
    if (d.length == 0 || !is_white_space(d.c)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    size_t pos = last_start(text);
    if (pos == std::string_view::npos || !is_white_space(decode_at(text, pos).c)) break;
    text.remove_suffix(text.size() - pos);
  }
  return text;
}

}  // namespace cv
