// Large texts grown through append_large hold what plain appends give, whatever room the caller
// expects; room expected ahead is taken at once, so the text is not moved to grow.
#include "util/large_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cv {
namespace {

TEST(LargeBuffer, AppendsHoldWhatPlainAppendsGiveWhateverRoomIsExpected) {
  std::string piece(100 * 1024, '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7);
  // No word, less than comes, exactly what comes, more, and more than is ever reserved ahead.
  for (size_t expected :
       {size_t{0}, size_t{300} << 10, size_t{5} << 20, size_t{64} << 20, size_t{1} << 40}) {
    std::string text, plain;
    const char* moved_at = nullptr;
    for (int i = 0; i < 50; ++i) {
      append_large(text, piece.data(), piece.size(), expected);
      plain.append(piece);
      if (text.size() > (size_t{256} << 10) && !moved_at) moved_at = text.data();
    }
    EXPECT_EQ(text, plain) << "expecting " << expected;
    if (expected >= text.size() && expected <= (size_t{256} << 20)) {
      EXPECT_EQ(text.data(), moved_at) << "moved to grow, expecting " << expected;
    }
  }
}

}  // namespace
}  // namespace cv
