// The update feed: read against a current version and a platform, it never throws; an offer
// is only ever for a greater version, over https, with the feed's own texts.
#include "fuzz_check.hpp"
#include "update/updater.hpp"
#include "util/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = cv::fuzz::split_parts(cv::fuzz::as_text(data, size), 3);
  const std::string_view current = parts[0], platform = parts[1], body = parts[2];
  const auto read = cv::update::read_update_feed(body, current, platform);
  if (!read) {
    FUZZ_CHECK(!read.error().empty());
    return 0;
  }
  const auto current_version = cv::parse_semver(current);
  FUZZ_CHECK(current_version.has_value());
  if (!read->has_value()) return 0;
  const cv::update::UpdateOffer& offer = **read;
  const auto offered = cv::parse_semver(offer.version);
  FUZZ_CHECK(offered.has_value());
  FUZZ_CHECK(cv::compare_semver(*offered, *current_version) > 0);
  FUZZ_CHECK(offer.url.starts_with("https://"));
  FUZZ_CHECK(offer.current_version == current);
  return 0;
}
