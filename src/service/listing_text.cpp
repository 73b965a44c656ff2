#include "service/listing_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "service/remote_files.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace cv {
namespace {

// Where a value sits: the listing, the arrays of its entries, one entry, anywhere else.
enum class Place { Listing, EntryList, Entry, Other };

constexpr std::string_view kRel = "rel";

// The bytes a text holds as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text bytes as the tree writes them: quotes, backslashes and control characters escaped, every
// other byte as it is.
void append_escaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(bytes.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

void append_string(std::string& out, std::string_view bytes) {
  out += '"';
  append_escaped(out, bytes);
  out += '"';
}

void append_utf8(std::string& out, uint32_t cp) {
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

// One text of the input: its bytes as given (`raw`, between the quotes) and, when it holds
// escapes, its decoded bytes.
struct Text {
  bool present = false;  // the value was a text
  std::string_view raw;
  bool escaped = false;
  std::string decoded;  // only when escaped
  std::string_view bytes() const { return escaped ? std::string_view(decoded) : raw; }
};

class ListingPass {
 public:
  ListingPass(std::string_view in, std::string_view root, std::string_view listing_rel)
      : in_(in), root_(root), listing_rel_(listing_rel) {}

  std::optional<std::string> run() {
    std::string out;
    out.reserve(in_.size() + in_.size() / 2 + 64);
    skip_space();
    if (peek() != '{' || !object(out, Place::Listing, 1)) return std::nullopt;
    skip_space();
    if (pos_ != in_.size()) return std::nullopt;
    return out;
  }

 private:
  char peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }
  void skip_space() {
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
  }

  bool value(std::string& out, Place place, int depth, Text* text = nullptr) {
    skip_space();
    switch (peek()) {
      case '{':
        return object(out, place == Place::Entry ? Place::Entry : Place::Other, depth + 1);
      case '[':
        return array(out, place == Place::EntryList ? Place::EntryList : Place::Other, depth + 1);
      case '"': {
        Text local;
        Text& t = text ? *text : local;
        if (!string(t)) return false;
        write_text(out, t);
        return true;
      }
      case 't':
        return literal(out, "true");
      case 'f':
        return literal(out, "false");
      case 'n':
        return literal(out, "null");
      default:
        return number(out);
    }
  }

  static void write_text(std::string& out, const Text& t) {
    if (!t.escaped) {
      out += '"';
      out += t.raw;
      out += '"';
    } else {
      append_string(out, t.decoded);
    }
  }

  bool literal(std::string& out, std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    out += word;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?; integers as they are (but "-0", which the
  // tree holds as 0), other numbers as the tree writes their double.
  bool number(std::string& out) {
    const size_t start = pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (peek() == '-') ++pos_;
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
        if (r.ec == std::errc() && r.ptr == last && v == 0) {
          out += '0';
          return true;
        }
      } else {
        uint64_t v = 0;
        r = std::from_chars(first, last, v);
      }
      if (r.ec == std::errc() && r.ptr == last) {
        out.append(first, last);
        return true;
      }
      // Past 64 bits the tree holds a double.
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) return false;
    out += compact(json(d));
    return true;
  }

  // A text at the quote; escapes decoded; control characters and ill-formed UTF-8 refused.
  bool string(Text& t) {
    const size_t start = ++pos_;
    bool wide = false;  // bytes past ASCII seen
    for (;;) {
      // Runs of plain bytes are skipped (or, once an escape was seen, copied) in one go.
      const size_t run = pos_;
      while (pos_ < in_.size() && kPlain[static_cast<unsigned char>(in_[pos_])]) ++pos_;
      if (t.escaped) t.decoded.append(in_.data() + run, pos_ - run);
      if (pos_ >= in_.size()) return false;
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!t.escaped) {
          t.escaped = true;
          t.decoded.assign(in_.data() + start, pos_ - start);
        }
        if (!escape(t.decoded)) return false;
        continue;
      }
      wide = true;  // c >= 0x80: checked with the whole text below
      if (t.escaped) t.decoded += static_cast<char>(c);
      ++pos_;
    }
    t.raw = in_.substr(start, pos_ - start);
    t.present = true;
    ++pos_;
    return !wide || is_valid_utf8(t.bytes());
  }

  bool hex4(uint32_t& v) {
    if (pos_ + 4 > in_.size()) return false;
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
  bool escape(std::string& out) {
    ++pos_;
    if (pos_ >= in_.size()) return false;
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
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (in_.substr(pos_, 2) != "\\u") return false;
          pos_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
      }
      default:
        return false;
    }
  }

  bool array(std::string& out, Place place, int depth) {
    if (depth > kListingPassDepth) return false;
    ++pos_;
    out += '[';
    skip_space();
    if (peek() == ']') {
      ++pos_;
      out += ']';
      return true;
    }
    const Place inner = place == Place::EntryList ? Place::Entry : Place::Other;
    for (bool first = true;; first = false) {
      if (!first) out += ',';
      if (!value(out, inner, depth)) return false;
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return false;
      ++pos_;
      out += ']';
      return true;
    }
  }

  // The place of a member's value.
  static Place member_place(Place object_place, std::string_view key) {
    if (object_place == Place::Listing && (key == "folders" || key == "files"))
      return Place::EntryList;
    return Place::Other;
  }

  // Writes the "rel" member this object gets, if any: the listing's always, an entry's from
  // its text "path".
  bool write_rel(std::string& out, bool& first, Place place, const Text* path) {
    if (place == Place::Listing) {
      write_member(out, first, kRel, true);
      append_string(out, listing_rel_);
      return true;
    }
    if (place != Place::Entry || !path || !path->present) return false;
    const auto [prefix, rest] = relative_to_root_parts(root_, path->bytes());
    write_member(out, first, kRel, true);
    out += '"';
    append_escaped(out, prefix);
    append_escaped(out, rest);
    out += '"';
    return true;
  }

  void write_member(std::string& out, bool& first, std::string_view key_raw_or_text, bool raw) {
    if (!first) out += ',';
    first = false;
    if (raw) {
      out += '"';
      out += key_raw_or_text;
      out += '"';
    } else {
      append_string(out, key_raw_or_text);
    }
    out += ':';
  }

  // An object whose keys come in ascending order is written as it is read, "rel" put in its
  // place; any other is read again and sorted.
  bool object(std::string& out, Place place, int depth) {
    if (depth > kListingPassDepth) return false;
    const size_t in_start = pos_, out_start = out.size();
    ++pos_;
    out += '{';
    const bool takes_rel = place == Place::Listing || place == Place::Entry;
    std::string_view previous;     // the last key, decoded
    std::string previous_decoded;  // its bytes when it held escapes
    bool first = true, any_key = false, rel_written = false;
    Text path;  // an entry's "path"
    skip_space();
    if (peek() == '}') {
      ++pos_;
      if (takes_rel) write_rel(out, first, place, nullptr);
      out += '}';
      return true;
    }
    for (;;) {
      skip_space();
      if (peek() != '"') return false;
      Text key;
      if (!string(key)) return false;
      std::string_view k = key.bytes();
      if (any_key && !(previous < k)) {  // out of order, or a key given twice
        out.resize(out_start);
        pos_ = in_start;
        return sorted_object(out, place, depth);
      }
      any_key = true;
      if (key.escaped) {
        previous_decoded = std::move(key.decoded);
        k = previous = previous_decoded;
      } else {
        previous = k;
      }
      skip_space();
      if (peek() != ':') return false;
      ++pos_;
      bool skip_value = false;
      if (takes_rel && !rel_written && k >= kRel) {
        rel_written = write_rel(out, first, place, &path);
        skip_value = rel_written && k == kRel;  // the own "rel" takes the place of one sent
      }
      if (skip_value) {
        std::string dropped;
        if (!value(dropped, Place::Other, depth)) return false;
      } else {
        write_member(out, first, key.escaped ? k : key.raw, !key.escaped);
        const bool is_path = place == Place::Entry && k == "path";
        if (!value(out, member_place(place, k), depth, is_path ? &path : nullptr)) return false;
      }
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != '}') return false;
      ++pos_;
      if (takes_rel && !rel_written) write_rel(out, first, place, &path);
      out += '}';
      return true;
    }
  }

  struct Member {
    std::string key;
    std::string value;  // as written
    Text text;          // the value, when it is a text
  };

  bool sorted_object(std::string& out, Place place, int depth) {
    ++pos_;
    std::vector<Member> members;
    skip_space();
    if (peek() != '}') {
      for (;;) {
        skip_space();
        if (peek() != '"') return false;
        Text key;
        if (!string(key)) return false;
        Member& m = members.emplace_back();
        m.key = key.bytes();
        skip_space();
        if (peek() != ':') return false;
        ++pos_;
        if (!value(m.value, member_place(place, m.key), depth, &m.text)) return false;
        skip_space();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() != '}') return false;
        break;
      }
    }
    ++pos_;
    // Sorted by key; of a key given twice the last one holds, as in the tree.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    std::vector<Member> unique;
    for (auto& m : members) {
      if (!unique.empty() && unique.back().key == m.key)
        unique.back() = std::move(m);
      else
        unique.push_back(std::move(m));
    }
    const Text* path = nullptr;
    for (const Member& m : unique)
      if (m.key == "path") path = &m.text;
    Member rel;
    bool first = true;
    if (write_rel(rel.value, first, place, path)) {
      rel.key = kRel;
      rel.value.erase(0, kRel.size() + 3);  // the member's name: the value alone is kept
      auto at = std::lower_bound(unique.begin(), unique.end(), kRel,
                                 [](const Member& m, std::string_view k) { return m.key < k; });
      if (at != unique.end() && at->key == kRel)
        *at = std::move(rel);
      else
        unique.insert(at, std::move(rel));
    }
    out += '{';
    first = true;
    for (const Member& m : unique) {
      write_member(out, first, m.key, false);
      out += m.value;
    }
    out += '}';
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string_view root_;
  std::string_view listing_rel_;
};

}  // namespace

std::optional<std::string> listing_with_rel(std::string_view reply, std::string_view root,
                                            std::string_view listing_rel) {
  return ListingPass(reply, root, listing_rel).run();
}

}  // namespace cv
