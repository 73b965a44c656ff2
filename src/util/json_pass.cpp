/*
 * Reads JSON text one value at a time and writes it out in normalized form through JsonPassOut.
 * Strings are checked for valid UTF-8, and their decoded form is built only once an escape
 * appears. Negative zero integers become 0, and other numbers outside 64-bit integers are
 * rewritten through nlohmann's compact form. Readers advance pos_ and ask has(n) for more input;
 * string() reloads in_'s size after each such call.
 */
#include "util/json_pass.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "util/json.hpp"
#include "util/utf8.hpp"

namespace cv {
namespace {

// The bytes a text holds as they are and that need no look: printable ASCII but the quote
// and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // Bytes 0x20 to 0x7F are plain except the quote and the backslash; control bytes and bytes from
  // 0x80 up are not.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// The first byte from `p` on that is not plain: eight bytes at a time while none of them is a
// quote, a backslash, a control character or past ASCII, then one at a time.
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    const uint64_t quote = v ^ (kOnes * '"'), backslash = v ^ (kOnes * '\\');
    // kOnes times x repeats byte x in all eight lanes. v sets a lane's high bit for a byte of 0x80
    // or more, (v - 0x20s) & ~v flags a byte below 0x20, and XOR with the quote or backslash turns
    // that byte to zero, which (x - kOnes) & ~x flags. For example 0x22 XOR 0x22 is 0, and 0 - 1
    // borrows to 0xFF, setting the high bit.
    const uint64_t special = v | ((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) |
                             ((backslash - kOnes) & ~backslash);
    // Any flagged lane stops the fast loop; a lane flagged only by a borrow costs nothing but the
    // exact byte loop below.
    if (special & kHigh) break;
    p += 8;
  }
  while (p < end && kPlain[*p]) ++p;
  return p;
}

void append_utf8(std::string& out, uint32_t cp) {
  // cp never exceeds 0x10FFFF when it comes from escape; for example U+00E9 is written as C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void JsonPassOut::escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // run marks the start of the unescaped bytes still pending, which are copied in one append
    // before each escape; bytes from 0x80 up pass through unchanged.
    append(bytes.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        append("\\\"", 2);
        break;
      case '\\':
        append("\\\\", 2);
        break;
      case '\b':
        append("\\b", 2);
        break;
      case '\f':
        append("\\f", 2);
        break;
      case '\n':
        append("\\n", 2);
        break;
      case '\r':
        append("\\r", 2);
        break;
      case '\t':
        append("\\t", 2);
        break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        append(u, 6);
      }
    }
  }
  append(bytes.data() + run, bytes.size() - run);
}

bool JsonPassReader::literal(JsonPassOut& out, std::string_view word) {
  // On a mismatch or short input it returns false without moving pos_.
  if (!has(word.size()) || in_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  out.append(word);
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool JsonPassReader::number(JsonPassOut& out) {
  const size_t start = pos_;
  auto digits = [&] {
    const size_t from = pos_;
    while ((pos_ < in_.size() || has(1)) && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    return pos_ - from;
  };
  if (peek() == '-') ++pos_;
  // A leading 0 takes no more digits: in "01" only the 0 is read, and reading stops at the 1.
  if (peek() == '0')
    ++pos_;
  else if (digits() == 0)
    return false;
  bool integer = true;
  if (peek() == '.') {
    ++pos_;
    if (digits() == 0) return false;
    integer = false;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (digits() == 0) return false;
    integer = false;
  }
  const char* first = in_.data() + start;
  const char* last = in_.data() + pos_;
  if (integer) {
    std::from_chars_result r;
    if (*first == '-') {
      int64_t v = 0;
      r = std::from_chars(first, last, v);
      // "-0" and "-000" parse to 0 and are written as "0"; any other negative integer within int64
      // is copied as written.
      if (r.ec == std::errc() && r.ptr == last && v == 0) {
        out.put('0');
        return true;
      }
    } else {
      uint64_t v = 0;
      r = std::from_chars(first, last, v);
    }
    // A fitting integer is copied byte for byte; "18446744073709551616" is out of range for uint64
    // and falls through to the double path.
    if (r.ec == std::errc() && r.ptr == last) {
      out.append(first, static_cast<size_t>(last - first));
      return true;
    }
    // Past 64 bits the tree holds a double.
  }
  double d = 0;
  const auto r = std::from_chars(first, last, d);
  // from_chars reports out-of-range values such as 1e400, and those are refused along with
  // anything not fully consumed.
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) return false;
  // Fractions and exponents are rewritten, so "1.50" is written as "1.5".
  out.append(compact(json(d)));
  return true;
}

bool JsonPassReader::string(JsonPassText& t) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(in_.data());
  const auto* end = begin + in_.size();
  // pos_ is at the opening quote on entry, so p and start begin at the first byte of the contents.
  const auto* p = begin + pos_ + 1;
  const auto* const start = p;
  // Waits for more input from `p` on, `n` bytes at least; false when the input ends before.
  auto more = [&](size_t n) {
    // pos_ is stored before has() so the input knows where reading stands, and end is reloaded
    // because in_ may have grown.
    pos_ = static_cast<size_t>(p - begin);
    const bool there = has(n);
    end = begin + in_.size();
    return there;
  };
  for (;;) {
    const auto* run = p;
    p = skip_plain(p, end);
    if (p >= end) {
      if (t.escaped) t.decoded.append(reinterpret_cast<const char*>(run), p - run);
      // Input that ends inside the string, with no more to come, fails as an unterminated string.
      if (!more(1)) return false;
      continue;
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      // A multi-byte character split across reads is measured only after up to four bytes have
      // arrived; the result is not checked because the length check below decides.
      if (end - p < 4 && source_) more(4);  // a character cut where the input ends so far
      const size_t n = utf8_character_length(
          std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
      // Invalid or truncated UTF-8 is refused.
      if (n == 0) return false;
      p += n;
      if (t.escaped) t.decoded.append(reinterpret_cast<const char*>(run), p - run);
      continue;
    }
    if (t.escaped) t.decoded.append(reinterpret_cast<const char*>(run), p - run);
    if (c == '"') break;
    if (c != '\\') return false;  // a control character
    if (!t.escaped) {
      t.escaped = true;
      // At the first escape, decoded receives the contents so far; after that every run is
      // appended. Without escapes decoded stays empty and raw alone holds the text.
      t.decoded.assign(reinterpret_cast<const char*>(start), p - start);
    }
    pos_ = static_cast<size_t>(p - begin);
    // escape advances pos_ past the whole escape, after which p and end are reloaded from it.
    if (!escape(t.decoded)) return false;
    p = begin + pos_;
    end = begin + in_.size();
  }
  // raw excludes both quotes and keeps escapes as written; pos_ moves past the closing quote.
  t.raw = std::string_view(reinterpret_cast<const char*>(start), p - start);
  t.present = true;
  pos_ = static_cast<size_t>(p - begin) + 1;
  return true;
}

bool JsonPassReader::hex4(uint32_t& v) {
  // Digits are read high nibble first: "00e9" gives 0xE9.
  if (!has(4)) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = in_[pos_++];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
  }
  return true;
}

// One escape at the backslash, decoded onto `out`.
bool JsonPassReader::escape(std::string& out) {
  // Steps over the backslash to the escape letter.
  ++pos_;
  if (!has(1)) return false;
  const char c = in_[pos_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u': {
      uint32_t cp = 0;
      if (!hex4(cp)) return false;
      // A low surrogate without a high one before it is refused.
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low = 0;
        if (!has(2) || in_.substr(pos_, 2) != "\\u") return false;
        pos_ += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(out, cp);
      return true;
    }
    default:
      // Any escape letter outside JSON's set fails the string.
      return false;
  }
}

}  // namespace cv
