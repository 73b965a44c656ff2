/*
 * Parses JSON text into nlohmann trees through sax_parse_bounded, so the depth and value bounds
 * apply. A refused text yields a discarded value instead of an exception.
 */
#include "util/json_parse.hpp"

namespace cv {

using nlohmann::json;

json parse_json(std::string_view text) { return parse_json_counted(text).value; }

JsonParse parse_json_counted(std::string_view text, std::size_t max_values) {
  JsonParse out;
  nlohmann::detail::json_sax_dom_parser<json> parser(out.value, false);
  // For a refused text the partly built tree is replaced by a discarded value; too_many_values
  // tells the cause.
  if (!sax_parse_bounded(text, parser, max_values, &out.too_many_values))
    out.value = json(json::value_t::discarded);
  return out;
}

json parse_json(std::string_view text, const json::parser_callback_t& callback) {
  json result;
  nlohmann::detail::json_sax_dom_callback_parser<json> parser(result, callback, false);
  // The callback parser builds into result; a refused text discards it.
  if (!sax_parse_bounded(text, parser)) return json(json::value_t::discarded);
  // As nlohmann::json::parse does: a top value that the callback dropped reads as null.
  if (result.is_discarded()) return nullptr;
  return result;
}

}  // namespace cv
