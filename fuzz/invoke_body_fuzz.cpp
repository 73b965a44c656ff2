// The development host's call body: read only when it is one JSON object with a text "cmd",
// and then the arguments' text is a JSON value equal to what the whole body's parse holds under
// "args" (or "{}" without it), cut from the body itself.
#include "fuzz_check.hpp"
#include "shells/headless/invoke_body.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = cv::fuzz::as_text(data, size);
  const auto body = cv::headless::read_invoke_body(text);
  const cv::json plain = cv::parse_json(text);
  const bool callable = plain.is_object() && plain.contains("cmd") && plain["cmd"].is_string();
  if (!callable) {
    FUZZ_CHECK(!body.has_value());
    return 0;
  }
  if (!body) return 0;  // "cmd" or "args" given twice
  FUZZ_CHECK(body->cmd == plain["cmd"].get<std::string>());
  FUZZ_CHECK(text.find(body->args_json) != std::string_view::npos || !plain.contains("args"));
  const cv::json args = cv::parse_json(body->args_json);
  FUZZ_CHECK(!args.is_discarded());
  FUZZ_CHECK(args == (plain.contains("args") ? plain["args"] : cv::json::object()));
  return 0;
}
