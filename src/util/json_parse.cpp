#include "util/json_parse.hpp"

namespace cv {

using nlohmann::json;

json parse_json(std::string_view text) {
  json result;
  nlohmann::detail::json_sax_dom_parser<json> parser(result, false);
  if (!sax_parse_bounded(text, parser)) return json(json::value_t::discarded);
  return result;
}

json parse_json(std::string_view text, const json::parser_callback_t& callback) {
  json result;
  nlohmann::detail::json_sax_dom_callback_parser<json> parser(result, callback, false);
  if (!sax_parse_bounded(text, parser)) return json(json::value_t::discarded);
  // As nlohmann::json::parse does: a top value that the callback dropped reads as null.
  if (result.is_discarded()) return nullptr;
  return result;
}

}  // namespace cv
