// The bounded JSON parse of outside input (service answers, page calls): it never throws, and a
// value it gives is written and read back unchanged, nested no deeper than the bound.
#include "fuzz_check.hpp"
#include "util/json.hpp"

namespace {

size_t depth_of(const cv::json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& member : value) deepest = std::max(deepest, depth_of(member));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = cv::fuzz::as_text(data, size);
  const cv::json value = cv::parse_json(text);
  if (value.is_discarded()) return 0;
  FUZZ_CHECK(depth_of(value) <= cv::kMaxJsonDepth);
  const std::string written = cv::compact(value);
  const cv::json again = cv::parse_json(written);
  FUZZ_CHECK(!again.is_discarded());
  FUZZ_CHECK(again == value || value != value);  // NaN never comes from JSON text, but be exact
  FUZZ_CHECK(cv::compact(again) == written);
  return 0;
}
