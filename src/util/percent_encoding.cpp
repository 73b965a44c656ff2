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

}  // namespace

void append_percent_encoded(std::string& out, std::string_view text, PercentSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size() * 3);
  for (unsigned char c : text) {
    if (kept(c, set)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && set == PercentSet::Form) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace cv
