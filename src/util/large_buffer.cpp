#include "util/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace cv {
namespace {

// Texts from this size on count as large.
constexpr size_t kLargeFrom = size_t{256} << 10;
// The most room reserved ahead of the text on a caller's word.
constexpr size_t kMostAhead = size_t{256} << 20;
// The pages readied at a time ahead of the writing.
constexpr size_t kReadyStep = size_t{256} << 10;

uintptr_t round_up(uintptr_t v, uintptr_t to) { return (v + to - 1) & ~(to - 1); }
uintptr_t round_down(uintptr_t v, uintptr_t to) { return v & ~(to - 1); }

}  // namespace

void reserve_large(std::string& s, size_t n) {
  if (n <= s.capacity()) return;
  try {
    s.reserve(n);
  } catch (const std::bad_alloc&) {
    // Address space refused (a strict overcommit policy): the text grows as it needs instead.
  }
}

void append_large(std::string& s, const char* data, size_t len, size_t expected) {
  const size_t needed = s.size() + len;
  if (needed > s.capacity()) {
    size_t room = std::max(2 * s.capacity(), needed);
    if (needed >= kLargeFrom && expected > room && expected <= kMostAhead) room = expected;
    reserve_large(s, room);
  }
  const size_t before = s.size();
  s.append(data, len);
  if (s.size() >= kLargeFrom && before / kReadyStep != s.size() / kReadyStep)
    ready_large(s, s.size(), s.size() + kReadyStep);
}

void ready_large(std::string& s, size_t from, size_t end) {
  end = std::min(end, s.capacity());
  if (end <= from) return;
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(s.data());
  const uintptr_t first = round_up(base + from, page), last = round_down(base + end, page);
  if (last > first) ::madvise(s.data() + (first - base), last - first, MADV_POPULATE_WRITE);
}

}  // namespace cv
