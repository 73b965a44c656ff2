#include "util/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace cv {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr size_t kPreparedFrom = size_t{256} << 10;
constexpr size_t kHugeFrom = 2 * kHugePage;

uintptr_t round_up(uintptr_t v, uintptr_t to) { return (v + to - 1) & ~(to - 1); }
uintptr_t round_down(uintptr_t v, uintptr_t to) { return v & ~(to - 1); }

// Readies fresh room before anything is written into it: huge pages where the room holds some,
// then every page mapped in one call instead of one fault each. Both are hints; a kernel
// without them refuses and the pages come one fault at a time as before.
void prepare(char* data, size_t size) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const auto end = begin + size;
  if (size >= kHugeFrom) {
    const uintptr_t first = round_up(begin, kHugePage), last = round_down(end, kHugePage);
    if (last > first) ::madvise(data + (first - begin), last - first, MADV_HUGEPAGE);
  }
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = round_up(begin, page), last = round_down(end, page);
  if (last > first) ::madvise(data + (first - begin), last - first, MADV_POPULATE_WRITE);
}

}  // namespace

void reserve_large(std::string& s, size_t n) {
  if (n <= s.capacity()) return;
  if (n < kPreparedFrom) return s.reserve(n);
  // The new room is readied before the text so far is copied into it.
  std::string grown;
  grown.reserve(n);
  prepare(grown.data(), grown.capacity());
  grown.append(s);
  s.swap(grown);
}

void append_large(std::string& s, const char* data, size_t len) {
  if (s.capacity() - s.size() < len) reserve_large(s, std::max(2 * s.capacity(), s.size() + len));
  s.append(data, len);
}

}  // namespace cv
