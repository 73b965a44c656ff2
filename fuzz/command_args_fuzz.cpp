// The page's argument object: read with the duplicate-key record, then taken by a command of
// every argument kind. Neither throws; the object read is the plain bounded parse, and what
// is taken is what the object holds.
#include <algorithm>

#include "commands/command_args.hpp"
#include "fuzz_check.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = cv::fuzz::as_text(data, size);
  // The duplicate-key record must not change the parse: both parses must agree on success and,
  // below, on the value.
  const cv::ArgObject object = cv::parse_arg_object(text);
  const cv::json plain = cv::parse_json(text);
  FUZZ_CHECK(object.parsed == !plain.is_discarded());
  if (!object.parsed) return 0;
  FUZZ_CHECK(object.value == plain);

  // There is one spec per optional kind, so a single take_args call exercises each of them. The
  // vector is static and built once per process.
  static const std::vector<cv::ArgSpec> specs = {
      {"path", cv::ArgKind::OptText},   {"name", cv::ArgKind::OptText},
      {"size", cv::ArgKind::OptU64},    {"flag", cv::ArgKind::OptBool},
      {"paths", cv::ArgKind::TextList}, {"value", cv::ArgKind::Json},
      {"extra", cv::ArgKind::OptJson},  {"settings", cv::ArgKind::Settings},
  };
  // The kinds of paths take exactly the texts without a NUL.
  static const std::vector<cv::ArgSpec> path_specs = {{"path", cv::ArgKind::Path},
                                                      {"paths", cv::ArgKind::PathList}};
  if (auto paths = cv::take_args("fuzz", path_specs, object)) {
    FUZZ_CHECK(paths->text("path").find('\0') == std::string::npos);
    FUZZ_CHECK(object.value.at("path") == paths->text("path"));
    for (const auto& p : paths->list("paths")) FUZZ_CHECK(p.find('\0') == std::string::npos);
    FUZZ_CHECK(cv::json(paths->list("paths")) == object.value.at("paths"));
  } else if (object.value.is_object()) {
    const auto path = object.value.find("path"), list = object.value.find("paths");
    const auto clean = [](const cv::json& v) {
      return v.is_string() && v.get_ref<const std::string&>().find('\0') == std::string::npos;
    };
    const bool clean_list = list != object.value.end() && list->is_array() &&
                            std::all_of(list->begin(), list->end(), clean);
    FUZZ_CHECK(!(path != object.value.end() && clean(*path) && clean_list));
  }

  auto args = cv::take_args("fuzz", specs, object);
  if (!args) {
    // Every refusal carries a non-empty message.
    FUZZ_CHECK(!args.error().empty());
    return 0;
  }
  FUZZ_CHECK(object.value.is_object());
  if (auto path = args->opt_text("path")) FUZZ_CHECK(object.value.at("path") == *path);
  if (auto size_value = args->opt_u64("size")) FUZZ_CHECK(object.value.at("size") == *size_value);
  if (auto flag = args->opt_bool("flag")) FUZZ_CHECK(object.value.at("flag") == *flag);
  // at() is used without a presence test, so a successful take of the TextList asserts that
  // "paths" exists in the object.
  FUZZ_CHECK(cv::json(args->list("paths")) == object.value.at("paths"));
  // The decoded settings are dropped; only that decoding returns without failing is exercised.
  if (auto settings = args->opt_value("settings"))
    (void)cv::settings::decode_settings_value(*settings, args->duplicated_keys("settings"),
                                              cv::settings::Settings{});
  return 0;
}
