// FNV-1a, 64 bits, with the published offset basis and prime: a cheap stable hash for names
// (cache keys, upload ids). Not for anything that must resist an attacker.
#pragma once

#include <cstdint>
#include <string_view>

namespace cv {

inline constexpr uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnv1aPrime = 0x100000001b3ull;

// Continues a hash over more bytes, so that pieces hash as their concatenation does.
constexpr uint64_t fnv1a64_update(uint64_t hash, std::string_view bytes) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1aPrime;
  }
  return hash;
}

constexpr uint64_t fnv1a64(std::string_view bytes) {
  return fnv1a64_update(kFnv1aOffsetBasis, bytes);
}

}  // namespace cv
