// Semantic versions: the precedence order is a total order (reflexive, antisymmetric,
// transitive), blind to build metadata, and a version's text reads back as an equal version.
#include "fuzz_check.hpp"
#include "util/semver.hpp"

namespace {

// Reverses an ordering, since 0 <=> less is greater and equal stays equal, so comparing b with a
// and flipping must match comparing a with b.
std::strong_ordering flip(std::strong_ordering o) { return 0 <=> o; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = cv::fuzz::split_parts(cv::fuzz::as_text(data, size), 3);
  std::vector<cv::SemVer> versions;
  for (std::string_view text : parts) {
    auto v = cv::parse_semver(text);
    if (!v) continue;
    FUZZ_CHECK(cv::compare_semver(*v, *v) == 0);
    // Printing a version and parsing it back must give the same numbers and pre-release parts;
    // build metadata is not compared.
    const auto again = cv::parse_semver(cv::semver_text(*v));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(cv::compare_semver(*again, *v) == 0);
    FUZZ_CHECK(again->major == v->major && again->minor == v->minor && again->patch == v->patch &&
               again->pre == v->pre);
    cv::SemVer unbuilt = *v;
    unbuilt.build.clear();
    FUZZ_CHECK(cv::compare_semver(unbuilt, *v) == 0);
    versions.push_back(std::move(*v));
  }
  for (const auto& a : versions)
    for (const auto& b : versions) {
      const auto ab = cv::compare_semver(a, b);
      // Antisymmetry, checked over every ordered pair of the up to three parsed versions, each
      // with itself too.
      FUZZ_CHECK(ab == flip(cv::compare_semver(b, a)));
      // Inputs differing only in build metadata compare equal, so this demands that their printed
      // texts match as well.
      if (ab == 0) FUZZ_CHECK(cv::semver_text(a) == cv::semver_text(b));
      for (const auto& c : versions) {
        const auto bc = cv::compare_semver(b, c);
        // Transitivity over all triples: with three versions that is 27 checks per input.
        if (ab <= 0 && bc <= 0) FUZZ_CHECK(cv::compare_semver(a, c) <= 0);
        if (ab == 0 && bc == 0) FUZZ_CHECK(cv::compare_semver(a, c) == 0);
      }
    }
  return 0;
}
