// Letter case of ASCII text, as protocols and file extensions compare it: only A-Z and a-z
// change, whatever the locale, and every other byte (UTF-8 included) stays as it is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace cv {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Whether two texts are equal once their ASCII letters are lowercase.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace cv
