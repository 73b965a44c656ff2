#include "util/large_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace cv {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kAdvisedFrom = 2 * kHugePage;

// Only a hint: a kernel without transparent huge pages refuses it and nothing changes.
void advise_huge_pages(char* data, size_t size) {
  const auto first = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto last = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void reserve_large(std::string& s, size_t n) {
  if (n <= s.capacity()) return;
  s.reserve(n);
  if (s.capacity() >= kAdvisedFrom) advise_huge_pages(s.data(), s.capacity());
}

void append_large(std::string& s, const char* data, size_t len) {
  if (s.capacity() - s.size() < len) reserve_large(s, std::max(2 * s.capacity(), s.size() + len));
  s.append(data, len);
}

}  // namespace cv
