#include "util/utf8.hpp"

#include <cstdint>

namespace cv {
namespace {

struct Sequence {
  size_t length;  // bytes taken: the whole character, or the ill-formed part to replace
  bool valid;
};

// The character at the start of `s`; an ill-formed one spans its maximal valid prefix (at
// least one byte), as Unicode's replacement practice counts it.
Sequence next_sequence(std::string_view s) {
  const auto lead = static_cast<uint8_t>(s[0]);
  if (lead < 0x80) return {1, true};
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return {1, false};
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {i, false};
    const auto b = static_cast<uint8_t>(s[i]);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) return {i, false};
  }
  return {need + 1, true};
}

}  // namespace

size_t utf8_character_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const Sequence seq = next_sequence(bytes);
  return seq.valid ? seq.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    Sequence seq = next_sequence(bytes);
    if (!seq.valid) return false;
    bytes.remove_prefix(seq.length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Sequence seq = next_sequence(bytes);
    if (seq.valid)
      out.append(bytes.substr(0, seq.length));
    else
      out += "\xEF\xBF\xBD";
    bytes.remove_prefix(seq.length);
  }
  return out;
}

}  // namespace cv
