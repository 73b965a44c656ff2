// Parsing of outside JSON (service answers, page calls, the settings file) that never throws
// and refuses, as it refuses any other invalid text, nesting deeper than kMaxJsonDepth and more
// than kMaxJsonValues values: a deeper value could not be copied, compared or written out again
// without running out of stack, and a text of tiny values (64 MiB of "{}," is 22 million
// objects) would cost gigabytes as a tree.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace cv {

// Arrays and objects open at once, the outermost included.
inline constexpr std::size_t kMaxJsonDepth = 512;
// Values of one text: every scalar, array and object, the outermost included (keys are not
// values). A tree of this many costs about 150 MB at worst (empty objects), while an answer of
// real entries stays within it (a listing of 100,000 holds about 700,000).
inline constexpr std::size_t kMaxJsonValues = std::size_t{1} << 20;

// Hands every event of the parser on to `Inner` and stops the parse at a container that would
// open deeper than kMaxJsonDepth, or at the value past `max_values`.
template <class Inner>
class BoundedSax {
 public:
  // NOLINTBEGIN(readability-identifier-naming): the names of nlohmann's SAX interface
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;
  // NOLINTEND(readability-identifier-naming)

  BoundedSax(Inner& inner, std::size_t max_values) : inner_(inner), max_values_(max_values) {}

  bool null() { return value() && inner_.null(); }
  bool boolean(bool v) { return value() && inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return value() && inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return value() && inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) {
    return value() && inner_.number_float(v, s);
  }
  bool string(string_t& v) { return value() && inner_.string(v); }
  bool binary(binary_t& v) { return value() && inner_.binary(v); }
  bool start_object(std::size_t n) { return value() && open() && inner_.start_object(n); }
  bool key(string_t& k) { return inner_.key(k); }
  bool end_object() { return close() && inner_.end_object(); }
  bool start_array(std::size_t n) { return value() && open() && inner_.start_array(n); }
  bool end_array() { return close() && inner_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return inner_.parse_error(at, token, e);
  }

  // Whether the parse stopped at the value past the bound.
  bool too_many_values() const { return values_ > max_values_; }

 private:
  bool value() { return ++values_ <= max_values_; }
  bool open() { return ++depth_ <= kMaxJsonDepth; }
  bool close() {
    --depth_;
    return true;
  }

  Inner& inner_;
  std::size_t max_values_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
};

// Runs a SAX reader over one JSON text (white space around it allowed, nothing after it) with
// the depth bound and at most `max_values` values; false when the text is refused or the
// reader stopped, `*too_many_values` telling when it was for the values.
template <class Sax>
bool sax_parse_bounded(std::string_view text, Sax& sax, std::size_t max_values = kMaxJsonValues,
                       bool* too_many_values = nullptr) {
  BoundedSax<Sax> bounded(sax, max_values);
  const bool parsed =
      nlohmann::json::sax_parse(text, &bounded, nlohmann::json::input_format_t::json, true, false);
  if (too_many_values) *too_many_values = bounded.too_many_values();
  return parsed;
}

// One JSON value with white space around it, or a discarded value.
nlohmann::json parse_json(std::string_view text);

// parse_json with a bound of its own on the values, telling a text refused for holding more
// of them than it apart from one that is not JSON.
struct JsonParse {               // NOLINT(bugprone-exception-escape): json's move never throws here
  nlohmann::json value;          // discarded when the text is refused
  bool too_many_values = false;  // refused for holding more than the bound
};
JsonParse parse_json_counted(std::string_view text, std::size_t max_values = kMaxJsonValues);
// parse_json with the parser's callback of nlohmann::json::parse (which may drop values).
nlohmann::json parse_json(std::string_view text, const nlohmann::json::parser_callback_t& callback);

}  // namespace cv
