#include "service/listing_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "service/remote_files.hpp"
#include "util/json.hpp"
#include "util/large_buffer.hpp"
#include "util/utf8.hpp"

namespace cv::service {
namespace {

// Where a value sits: the listing, the arrays of its entries, one entry, anywhere else.
enum class Place { Listing, EntryList, Entry, Other };

constexpr std::string_view kRel = "rel";

// The bytes a text holds as they are and that need no look: printable ASCII but the quote
// and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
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
    const uint64_t special = v | ((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) |
                             ((backslash - kOnes) & ~backslash);
    if (special & kHigh) break;
    p += 8;
  }
  while (p < end && kPlain[*p]) ++p;
  return p;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The answer's text, written through a pointer into a buffer that grows when needed.
class Out {
 public:
  explicit Out(size_t capacity) { resize_buffer(std::max<size_t>(capacity, 64)); }

  void put(char c) { *room(1) = c, ++len_; }
  // An empty run may come with a null pointer (an empty view), which memcpy must not be given.
  void append(const char* p, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), p, n);
    len_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  // Text bytes as the tree writes them: quotes, backslashes and control characters escaped,
  // every other byte as it is.
  void escaped(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t run = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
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
  void string(std::string_view bytes) {
    put('"');
    escaped(bytes);
    put('"');
  }

  size_t size() const { return len_; }
  void resize(size_t n) { len_ = n; }
  std::string take() && {
    buf_.resize(len_);
    return std::move(buf_);
  }

 private:
  char* room(size_t n) {
    if (buf_.size() - len_ < n) [[unlikely]]
      grow(n);
    return buf_.data() + len_;
  }
  [[gnu::noinline]] void grow(size_t n) { resize_buffer(std::max(buf_.size() * 2, len_ + n)); }
  void resize_buffer(size_t n) {
    reserve_large(buf_, n);
    buf_.resize(n);
  }

  std::string buf_;
  size_t len_ = 0;
};

// One text of the input: its bytes as given (`raw`, between the quotes) and, when it holds
// escapes, its decoded bytes.
struct Text {
  bool present = false;  // the value was a text
  std::string_view raw;
  bool escaped = false;
  std::string decoded;  // only when escaped
  std::string_view bytes() const { return escaped ? std::string_view(decoded) : raw; }
};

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

class ListingPass {
 public:
  ListingPass(std::string_view in, std::string_view root, std::string_view listing_rel,
              size_t max_sorted_members)
      : in_(in), root_(root), listing_rel_(listing_rel), max_sorted_(max_sorted_members) {}

  std::optional<std::string> run() {
    // The entries' "rel" make the answer about a third longer than the reply.
    Out out(in_.size() + in_.size() / 3 + 64);
    skip_space();
    if (peek() != '{' || !object(out, Place::Listing, 1)) return std::nullopt;
    skip_space();
    if (pos_ != in_.size()) return std::nullopt;
    return std::move(out).take();
  }

 private:
  char peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }
  void skip_space() {
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
  }

  bool value(Out& out, Place place, int depth, Text* text = nullptr) {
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

  static void write_text(Out& out, const Text& t) {
    if (t.escaped) return out.string(t.decoded);
    out.put('"');
    out.append(t.raw);
    out.put('"');
  }

  bool literal(Out& out, std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    out.append(word);
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?; integers as they are (but "-0", which the
  // tree holds as 0), other numbers as the tree writes their double.
  bool number(Out& out) {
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
          out.put('0');
          return true;
        }
      } else {
        uint64_t v = 0;
        r = std::from_chars(first, last, v);
      }
      if (r.ec == std::errc() && r.ptr == last) {
        out.append(first, static_cast<size_t>(last - first));
        return true;
      }
      // Past 64 bits the tree holds a double.
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) return false;
    out.append(compact(json(d)));
    return true;
  }

  // A text at the quote; escapes decoded; control characters and ill-formed UTF-8 refused,
  // each sequence checked where it stands, as the parser does.
  bool string(Text& t) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(in_.data());
    const auto* const end = begin + in_.size();
    const auto* p = begin + pos_ + 1;
    const auto* const start = p;
    for (;;) {
      const auto* run = p;
      p = skip_plain(p, end);
      if (p >= end) return false;
      const unsigned char c = *p;
      if (c >= 0x80) {
        const size_t n = utf8_character_length(
            std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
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
        t.decoded.assign(reinterpret_cast<const char*>(start), p - start);
      }
      pos_ = static_cast<size_t>(p - begin);
      if (!escape(t.decoded)) return false;
      p = begin + pos_;
    }
    t.raw = std::string_view(reinterpret_cast<const char*>(start), p - start);
    t.present = true;
    pos_ = static_cast<size_t>(p - begin) + 1;
    return true;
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

  bool array(Out& out, Place place, int depth) {
    if (depth > kListingPassDepth) return false;
    ++pos_;
    out.put('[');
    skip_space();
    if (peek() == ']') {
      ++pos_;
      out.put(']');
      return true;
    }
    const Place inner = place == Place::EntryList ? Place::Entry : Place::Other;
    for (bool first = true;; first = false) {
      if (!first) out.put(',');
      if (!value(out, inner, depth)) return false;
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return false;
      ++pos_;
      out.put(']');
      return true;
    }
  }

  // The place of a member's value.
  static Place member_place(Place object_place, std::string_view key) {
    if (object_place == Place::Listing && (key == "folders" || key == "files"))
      return Place::EntryList;
    return Place::Other;
  }

  // `,"key":` (without the comma for the first member); a raw key is written as it came.
  static void write_key(Out& out, bool& first, std::string_view key, bool raw) {
    if (!first) out.put(',');
    first = false;
    if (raw) {
      out.put('"');
      out.append(key);
      out.put('"');
    } else {
      out.string(key);
    }
    out.put(':');
  }

  // Writes the "rel" member this object gets, if any: the listing's always, an entry's from
  // its text "path".
  bool write_rel(Out& out, bool& first, Place place, const Text* path) {
    if (place == Place::Listing) {
      write_key(out, first, kRel, true);
      out.string(listing_rel_);
      return true;
    }
    if (place != Place::Entry || !path || !path->present) return false;
    const auto [prefix, rest] = relative_to_root_parts(root_, path->bytes());
    write_key(out, first, kRel, true);
    out.put('"');
    out.append(prefix);  // "/" or nothing
    if (path->escaped)
      out.escaped(rest);
    else
      out.append(rest);  // a part of a text that needed no escape
    out.put('"');
    return true;
  }

  // An object whose keys come in ascending order is written as it is read, "rel" put in its
  // place; any other is read again and sorted.
  bool object(Out& out, Place place, int depth) {
    if (depth > kListingPassDepth) return false;
    const size_t in_start = pos_, out_start = out.size();
    ++pos_;
    out.put('{');
    const bool takes_rel = place == Place::Listing || place == Place::Entry;
    std::string_view previous;     // the last key, decoded
    std::string previous_decoded;  // its bytes when it held escapes
    bool first = true, any_key = false, rel_written = false;
    Text path;  // an entry's "path"
    skip_space();
    if (peek() == '}') {
      ++pos_;
      if (takes_rel) write_rel(out, first, place, nullptr);
      out.put('}');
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
        Out dropped(0);
        if (!value(dropped, Place::Other, depth)) return false;
      } else {
        write_key(out, first, key.escaped ? k : key.raw, !key.escaped);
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
      out.put('}');
      return true;
    }
  }

  struct Member {
    std::string key;
    std::string value;  // as written
    Text text;          // the value, when it is a text
  };

  // Counts the members an object holds to sort them, for as long as it holds them.
  class HeldMembers {
   public:
    explicit HeldMembers(size_t& held) : held_(held) {}
    HeldMembers(const HeldMembers&) = delete;
    HeldMembers& operator=(const HeldMembers&) = delete;
    ~HeldMembers() { held_ -= mine_; }
    void add() { ++held_, ++mine_; }

   private:
    size_t& held_;
    size_t mine_ = 0;
  };

  bool sorted_object(Out& out, Place place, int depth) {
    ++pos_;
    std::vector<Member> members;
    HeldMembers held(held_);
    skip_space();
    if (peek() != '}') {
      for (;;) {
        skip_space();
        if (peek() != '"') return false;
        Text key;
        if (!string(key)) return false;
        held.add();
        if (held_ > max_sorted_) return false;  // the tree decides, within its own bound
        Member& m = members.emplace_back();
        m.key = key.bytes();
        skip_space();
        if (peek() != ':') return false;
        ++pos_;
        Out value_text(16);
        if (!value(value_text, member_place(place, m.key), depth, &m.text)) return false;
        m.value = std::move(value_text).take();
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
    Out rel_text(16);
    bool first = true;
    if (write_rel(rel_text, first, place, path)) {
      Member rel{std::string(kRel), std::move(rel_text).take(), {}};
      rel.value.erase(0, kRel.size() + 3);  // the member's name: the value alone is kept
      auto at = std::lower_bound(unique.begin(), unique.end(), kRel,
                                 [](const Member& m, std::string_view k) { return m.key < k; });
      if (at != unique.end() && at->key == kRel)
        *at = std::move(rel);
      else
        unique.insert(at, std::move(rel));
    }
    out.put('{');
    first = true;
    for (const Member& m : unique) {
      write_key(out, first, m.key, false);
      out.append(m.value);
    }
    out.put('}');
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string_view root_;
  std::string_view listing_rel_;
  size_t max_sorted_;
  size_t held_ = 0;  // members held by the sorted objects open
};

}  // namespace

std::optional<std::string> listing_with_rel(std::string_view reply, std::string_view root,
                                            std::string_view listing_rel,
                                            size_t max_sorted_members) {
  return ListingPass(reply, root, listing_rel, max_sorted_members).run();
}

}  // namespace cv::service
