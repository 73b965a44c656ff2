// The bounded JSON parse of outside input (service answers, page calls): it never throws, and a
// value it gives is written and read back unchanged, nested no deeper than the bound and
// holding no more values than the bound. A small bound of values refuses exactly the values
// that hold more, and takes the others as the default bound does.
#include "fuzz_check.hpp"
#include "util/json.hpp"

namespace {

size_t depth_of(const cv::json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& member : value) deepest = std::max(deepest, depth_of(member));
  return deepest + 1;
}

// Every value of the tree, the outermost included (a key given twice keeps one).
size_t values_of(const cv::json& value) {
  size_t n = 1;
  if (value.is_structured())
    for (const auto& member : value) n += values_of(member);
  return n;
}

constexpr size_t kSmallBound = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = cv::fuzz::as_text(data, size);
  const cv::json value = cv::parse_json(text);
  const cv::JsonParse small = cv::parse_json_counted(text, kSmallBound);
  if (!small.value.is_discarded()) {
    FUZZ_CHECK(!small.too_many_values);
    FUZZ_CHECK(small.value == value || value != value);
    FUZZ_CHECK(values_of(small.value) <= kSmallBound);
  }
  if (value.is_discarded()) return 0;
  FUZZ_CHECK(depth_of(value) <= cv::kMaxJsonDepth);
  FUZZ_CHECK(values_of(value) <= cv::kMaxJsonValues);
  // A key given twice is counted each time it is read, so the tree may hold fewer.
  if (small.too_many_values) FUZZ_CHECK(small.value.is_discarded());
  if (values_of(value) > kSmallBound) FUZZ_CHECK(small.too_many_values);
  const std::string written = cv::compact(value);
  const cv::json again = cv::parse_json(written);
  FUZZ_CHECK(!again.is_discarded());
  FUZZ_CHECK(again == value || value != value);  // NaN never comes from JSON text, but be exact
  FUZZ_CHECK(cv::compact(again) == written);
  return 0;
}
