// Percent-encoding of texts for addresses and forms: every byte outside the kept set as "%XX"
// (uppercase hexadecimal), byte by byte, so UTF-8 goes as its bytes; and its decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv {

enum class PercentSet {
  Unreserved,  // a query or path value: letters, digits and "-._~" kept
  Path,        // a whole path: the unreserved bytes and "/" kept
  Form,        // application/x-www-form-urlencoded: letters, digits and "*-._" kept, " " as "+"
};

// Appends the encoded text to `out`.
void append_percent_encoded(std::string& out, std::string_view text, PercentSet set);

inline std::string percent_encoded(std::string_view text, PercentSet set) {
  std::string out;
  append_percent_encoded(out, text, set);
  return out;
}

// What a "%" that is not followed by two hexadecimal digits (of either case) means.
enum class LoneEscape {
  Kept,     // it stands for itself
  Refused,  // the text is not encoded: nothing
};

// The bytes that `text` encodes ("+" stays "+"); any byte, NUL included, may come out.
std::optional<std::string> percent_decoded(std::string_view text, LoneEscape lone);

}  // namespace cv
