// The three sets of kept bytes differ only in a few marks; each case names one that tells
// them apart.
#include "util/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cv {
namespace {

// Checks percent_encoded and append_percent_encoded for each PercentSet against exact expected
// outputs, and percent_decoded under both LoneEscape modes. Escapes are written with uppercase
// hex, one per byte, so the two bytes of é become %C3%A9 in every set. A round trip over all 256
// byte values ties the encoder to the decoder.
struct Case {
  PercentSet set;
  std::string_view in;
  std::string_view out;
};

TEST(PercentEncoding, KeepsEachSetAndEncodesTheRestAsUppercaseBytes) {
  using enum PercentSet;
  // Form writes a space as '+' where Unreserved and Path write %20. Path alone keeps '/'. Form
  // keeps '*' but escapes '~'.
  const Case cases[] = {
      {Unreserved, "AZaz09-._~", "AZaz09-._~"},
      {Unreserved, "a b/c*d+e", "a%20b%2Fc%2Ad%2Be"},
      {Unreserved, "100%", "100%25"},
      {Unreserved, "é", "%C3%A9"},
      {Unreserved, std::string_view("\0\xff", 2), "%00%FF"},
      {Unreserved, "", ""},
      {Path, "/a b/c~d", "/a%20b/c~d"},
      {Path, "/x*y+z?#", "/x%2Ay%2Bz%3F%23"},
      {Path, "/é", "/%C3%A9"},
      {Form, "a b", "a+b"},
      {Form, "*-._~/", "*-._%7E%2F"},
      {Form, "a+b=c&d", "a%2Bb%3Dc%26d"},
      {Form, "é", "%C3%A9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encoded(c.in, c.set), c.out) << static_cast<int>(c.set) << " " << c.in;
  }
}

TEST(PercentEncoding, AppendsAfterWhatIsThere) {
  std::string out = "k=";
  append_percent_encoded(out, "a b", PercentSet::Form);
  EXPECT_EQ(out, "k=a+b");
}

TEST(PercentEncoding, DecodesEitherCaseAndKeepsOrRefusesALoneEscape) {
  struct DecodeCase {
    std::string_view in;
    std::optional<std::string> kept;     // LoneEscape::Kept
    std::optional<std::string> refused;  // LoneEscape::Refused
  };
  // A '%' without two hex digits after it stays as written under Kept, and under Refused the whole
  // decode gives nullopt. In "%%41" the first '%' is lone and %41 becomes 'A'. A '+' stays '+'.
  const DecodeCase cases[] = {
      {"a%20b%2fc%2F", "a b/c/", "a b/c/"},
      {"%C3%a9+", "\xc3\xa9+", "\xc3\xa9+"},
      {"%00", std::string("\0", 1), std::string("\0", 1)},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%g0%0g", "%g0%0g", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"", "", ""},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(percent_decoded(c.in, LoneEscape::Kept), c.kept) << c.in;
    EXPECT_EQ(percent_decoded(c.in, LoneEscape::Refused), c.refused) << c.in;
  }
  // Encoding and decoding meet again over every byte.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Form is left out because it writes a space as '+', which decoding keeps as '+'.
  for (PercentSet set : {PercentSet::Unreserved, PercentSet::Path})
    EXPECT_EQ(percent_decoded(percent_encoded(all, set), LoneEscape::Refused), all);
}

}  // namespace
}  // namespace cv
