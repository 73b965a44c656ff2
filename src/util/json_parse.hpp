// Parsing of outside JSON (service answers, page calls, the settings file) that never throws
// and refuses nesting deeper than kMaxJsonDepth, as it refuses any other invalid text: a deeper
// value could not be copied, compared or written out again without running out of stack.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace cv {

// Arrays and objects open at once, the outermost included.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Hands every event of the parser on to `Inner` and stops the parse at a container that would
// open deeper than kMaxJsonDepth.
template <class Inner>
class DepthBoundSax {
 public:
  // NOLINTBEGIN(readability-identifier-naming): the names of nlohmann's SAX interface
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;
  // NOLINTEND(readability-identifier-naming)

  explicit DepthBoundSax(Inner& inner) : inner_(inner) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return inner_.number_float(v, s); }
  bool string(string_t& v) { return inner_.string(v); }
  bool binary(binary_t& v) { return inner_.binary(v); }
  bool start_object(std::size_t n) { return open() && inner_.start_object(n); }
  bool key(string_t& k) { return inner_.key(k); }
  bool end_object() { return close() && inner_.end_object(); }
  bool start_array(std::size_t n) { return open() && inner_.start_array(n); }
  bool end_array() { return close() && inner_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return inner_.parse_error(at, token, e);
  }

 private:
  bool open() { return ++depth_ <= kMaxJsonDepth; }
  bool close() {
    --depth_;
    return true;
  }

  Inner& inner_;
  std::size_t depth_ = 0;
};

// Runs a SAX reader over one JSON text (white space around it allowed, nothing after it) with
// the depth bound; false when the text is refused or the reader stopped.
template <class Sax>
bool sax_parse_bounded(std::string_view text, Sax& sax) {
  DepthBoundSax<Sax> bounded(sax);
  return nlohmann::json::sax_parse(text, &bounded, nlohmann::json::input_format_t::json, true,
                                   false);
}

// One JSON value with white space around it, or a discarded value.
nlohmann::json parse_json(std::string_view text);
// The same, with the parser's callback of nlohmann::json::parse (which may drop values).
nlohmann::json parse_json(std::string_view text, const nlohmann::json::parser_callback_t& callback);

}  // namespace cv
