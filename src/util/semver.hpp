// Semantic versions ("1.2.3", "v1.2.3-beta.2+build.5") and their precedence order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the pre-release identifiers, none for a release
  std::string build;             // build metadata: kept, never compared
};

// A version with an optional leading "v"; nothing when the text is not one.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, a pre-release below its release, pre-release identifiers one by
// one (numeric ones as numbers and below alphanumeric ones, a shorter list below a longer one
// that starts with it); build metadata ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// "1.2.3-beta.2" (without the build metadata).
std::string semver_text(const SemVer& v);

}  // namespace cv
