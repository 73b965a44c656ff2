// JSON text read and written again in one pass, without a tree: the reading checks what the
// bounded parser (json_parse.hpp) checks, and the writing gives the bytes that parsing and then
// compact() would give (the escapes, the numbers and the order of keys of util/json.hpp). A pass
// that changes some values on the way (service/listing_text.cpp) is built on these pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/large_buffer.hpp"

namespace cv {

// The text written, through a pointer into a buffer that grows when needed. The capacity given
// is reserved at once; the room in use is extended a step at a time as the writing reaches it.
class JsonPassOut {
 public:
  explicit JsonPassOut(size_t capacity) {
    reserve_large(buf_, std::max<size_t>(capacity, 64));
    extend(0);
  }

  void put(char c) { *room(1) = c, ++len_; }
  // An empty run may come with a null pointer (an empty view), which memcpy must not be given.
  void append(const char* p, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), p, n);
    len_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  // Text bytes as compact() writes them: quotes, backslashes and control characters escaped,
  // every other byte as it is.
  void escaped(std::string_view bytes);
  // The bytes as a JSON text, in quotes.
  void string(std::string_view bytes) {
    put('"');
    escaped(bytes);
    put('"');
  }
  // Bytes that need no escape, in quotes.
  void plain_string(std::string_view bytes) {
    put('"');
    append(bytes);
    put('"');
  }

  size_t size() const { return len_; }
  void resize(size_t n) { len_ = n; }
  std::string take() && {
    buf_.resize(len_);
    return std::move(buf_);
  }

 private:
  static constexpr size_t kStep = size_t{256} << 10;

  char* room(size_t n) {
    if (buf_.size() - len_ < n) [[unlikely]]
      extend(n);
    return buf_.data() + len_;
  }
  // Room for `n` more bytes: small room whole, large room a step beyond them while the capacity
  // lasts; past it the capacity doubles, and only the text written is copied.
  [[gnu::noinline]] void extend(size_t n) {
    const size_t want = len_ + n;
    if (want > buf_.capacity()) {
      buf_.resize(len_);
      reserve_large(buf_, std::max(2 * buf_.capacity(), want));
      if (want > buf_.capacity()) buf_.reserve(want);  // fails as any text that cannot grow
    }
    const size_t cap = buf_.capacity();
    const size_t end = cap < kStep ? cap : std::min(cap, std::max(want + kStep, buf_.size()));
    if (cap >= kStep) ready_large(buf_, buf_.size(), end);
    buf_.resize(end);
  }

  std::string buf_;
  size_t len_ = 0;
};

// One text of the input: its bytes as given (`raw`, between the quotes) and, when it holds
// escapes, its decoded bytes.
struct JsonPassText {
  bool present = false;  // the value was a text
  std::string_view raw;
  bool escaped = false;
  std::string decoded;  // only when escaped
  std::string_view bytes() const { return escaped ? std::string_view(decoded) : raw; }
  // Written as compact() writes the decoded text: a text without escapes as it came.
  void write(JsonPassOut& out) const {
    if (escaped)
      out.string(decoded);
    else
      out.plain_string(raw);
  }
};

// Where the rest of an input comes from while it still arrives (a reply read as it comes).
class JsonPassSource {
 public:
  virtual ~JsonPassSource() = default;
  // The whole input so far once it holds at least `at_least` bytes or has ended: the bytes
  // given before stay where they are, so views into them stay good.
  virtual std::string_view more(size_t at_least) = 0;
};

// The reading of a pass: a position in the input and the scalar values at it. Objects and
// arrays are the pass's own, which knows what it does with their members. With a source the
// input is read as it arrives, the reading waiting where it runs out.
class JsonPassReader {
 public:
  explicit JsonPassReader(std::string_view in, JsonPassSource* source = nullptr)
      : in_(in), source_(source) {}

  char peek() { return pos_ < in_.size() || has(1) ? in_[pos_] : '\0'; }
  void skip_space() {
    while ((pos_ < in_.size() || has(1)) && is_space(in_[pos_])) ++pos_;
  }
  // Past the byte at the position (a bracket, a colon, a comma).
  void advance() { ++pos_; }
  bool at_end() { return pos_ == in_.size() && !has(1); }
  size_t position() const { return pos_; }
  void rewind(size_t position) { pos_ = position; }
  // The input read so far.
  size_t size() const { return in_.size(); }

  // true, false or null at the position, written as it is.
  bool literal(JsonPassOut& out, std::string_view word);
  // A number at the position: integers as they are (but "-0", which the tree holds as 0), other
  // numbers as compact() writes their double; false for one that is not JSON or not finite.
  bool number(JsonPassOut& out);
  // A text at the quote; escapes decoded (surrogate pairs joined); control characters and
  // ill-formed UTF-8 refused, each sequence checked where it stands, as the parser does.
  bool string(JsonPassText& t);

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Whether `n` bytes from the position are there, waiting for them while the input arrives.
  bool has(size_t n) {
    if (in_.size() - pos_ >= n) return true;
    if (source_) [[unlikely]]
      in_ = source_->more(pos_ + n);
    return in_.size() - pos_ >= n;
  }
  bool hex4(uint32_t& v);
  bool escape(std::string& out);

  std::string_view in_;
  JsonPassSource* source_;
  size_t pos_ = 0;
};

// An object's members in the order compact() writes them, ascending byte order of their keys;
// of a key given twice the last one holds, as in the tree. `Member` has a `key`.
template <class Member>
void sort_members(std::vector<Member>& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  std::vector<Member> unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    if (!unique.empty() && unique.back().key == m.key)
      unique.back() = std::move(m);
    else
      unique.push_back(std::move(m));
  }
  members = std::move(unique);
}

}  // namespace cv
