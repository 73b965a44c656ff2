/*
 * Checks is_valid_utf8 and to_valid_utf8 over a table of byte strings, each giving whether it is
 * valid and its repaired form. Valid input, NUL included, comes back unchanged.
 */
#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace cv {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string repaired;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ChecksAndRepairs) {
  const auto& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired);
}

// NOLINTNEXTLINE(readability-identifier-naming): one letter keeps the cases below readable
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Overlong, surrogate and past-U+10FFFF sequences give one U+FFFD per byte, so C0 AF gives two. A
// sequence cut short gives a single U+FFFD, whether the end or an ASCII byte cuts it: F0 9F 98
// then 'z' gives one plus 'z'.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8,
    ::testing::Values(Utf8Case{"Empty", "", true, ""}, Utf8Case{"Ascii", "abc", true, "abc"},
                      Utf8Case{"Japanese", "設定", true, "設定"},
                      Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
                      Utf8Case{"Nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
                      Utf8Case{"LoneContinuation", "a\x80z", false, "a" + R + "z"},
                      Utf8Case{"Overlong", "\xC0\xAF", false, R + R},
                      Utf8Case{"OverlongThree", "\xE0\x80\xAF", false, R + R + R},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", false, R + R + R},
                      Utf8Case{"PastMax", "\xF4\x90\x80\x80", false, R + R + R + R},
                      Utf8Case{"TruncatedAtEnd", "ok\xE8\xA8", false, "ok" + R},
                      Utf8Case{"TruncatedBeforeAscii", "\xF0\x9F\x98z", false, R + "z"},
                      Utf8Case{"InvalidLead", "\xFF", false, R}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cv
