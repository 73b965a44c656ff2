// The settings file: the strict decoding never throws; a record it gives is the one the
// argument decoding gives for the same text, and survives being written and read again.
#include "fuzz_check.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = cv::fuzz::as_text(data, size);
  cv::settings::Settings defaults;
  defaults.mount_point = "G:";
  defaults.server_url = "https://example.invalid";
  const auto decoded = cv::settings::decode_settings_text(text, defaults);
  if (!decoded) return 0;

  const auto as_value = cv::settings::decode_settings_value(cv::parse_json(text), {}, defaults);
  FUZZ_CHECK(as_value.ok());
  FUZZ_CHECK(*as_value == *decoded);

  const auto again = cv::settings::decode_settings_text(cv::settings::settings_file_text(*decoded),
                                                        cv::settings::Settings{});
  FUZZ_CHECK(again.has_value() && *again == *decoded);
  const auto compact = cv::settings::decode_settings_text(cv::settings::settings_to_json(*decoded),
                                                          cv::settings::Settings{});
  FUZZ_CHECK(compact.has_value() && *compact == *decoded);
  return 0;
}
